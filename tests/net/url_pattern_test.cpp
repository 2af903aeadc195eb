#include "net/url_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using net::UrlPattern;

bool matches(const UrlPattern& pattern, const std::string& page) {
  const auto url = net::parse_url(page);
  return url.ok() && pattern.matches(*url);
}

TEST(UrlPattern, MatchesOnlyTheHostOverHttpsOnTheDefaultPort) {
  const auto pattern = UrlPattern::compile("https://app.example.com/*").value();
  EXPECT_EQ(pattern.source(), "https://app.example.com/*");
  const std::vector<std::string> accepted = {
      "https://app.example.com/",
      "https://app.example.com",
      "https://app.example.com/workspace?x=1#sync=%7B%7D",
      "https://APP.Example.COM/Path",        // host case folds in the parser
      "https://app.example.com:443/",        // default port written out
      "https://user:pass@app.example.com/",  // user info matches anything
      "https:\\\\app.example.com\\x",        // backslashes read as slashes
      "https://app%2Eexample.com/",          // percent-encoded dot decodes in the host
      "https://app.example.com/a/../../b",
  };
  for (const auto& page : accepted) EXPECT_TRUE(matches(pattern, page)) << page;

  const std::vector<std::string> refused = {
      "http://app.example.com/",  // another scheme
      "wss://app.example.com/",
      "https://app.example.com:8443/",  // another port
      "https://app.example.com:80/",
      "https://evil@app.example.com.evil.example/",
      "https://app.example.com@evil.example/",  // the host is evil.example
      "https://app.example.com:443@evil.example/",
      "https://evil.example/app.example.com",
      "https://evil.example/?app.example.com",
      "https://evil.example/#app.example.com",
      "https://app.example.com.evil.example/",  // suffix
      "https://evilapp.example.com/",           // prefix
      "https://x.app.example.com/",             // subdomain
      "https://example.com/",                   // parent
      "https://app.example.com./",              // trailing dot is another host
      "https://app.example.co/",
      "https://evil.example\\@app.example.com/",  // '\' ends the authority of special URLs
      "blob:https://app.example.com/uuid",
      "https://[::1]/",
  };
  for (const auto& page : refused) EXPECT_FALSE(matches(pattern, page)) << page;
}

TEST(UrlPattern, AnExplicitPortMatchesOnlyThatPort) {
  const auto pattern = UrlPattern::compile("https://127.0.0.1:47443/*").value();
  EXPECT_TRUE(matches(pattern, "https://127.0.0.1:47443/workspace"));
  EXPECT_TRUE(matches(pattern, "https://u@127.0.0.1:047443/?q#f"));
  EXPECT_TRUE(matches(pattern, "https://0x7f.0.0.1:47443/"));  // same address, parsed
  EXPECT_FALSE(matches(pattern, "https://127.0.0.1/"));
  EXPECT_FALSE(matches(pattern, "https://127.0.0.1:47444/"));
  EXPECT_FALSE(matches(pattern, "http://127.0.0.1:47443/"));
  EXPECT_FALSE(matches(pattern, "https://127.0.0.1.evil.example:47443/"));

  // 443 is the default: written out, it means the same as no port.
  const auto default_port = UrlPattern::compile("https://h.example:443/*").value();
  EXPECT_TRUE(matches(default_port, "https://h.example/"));
  EXPECT_FALSE(matches(default_port, "https://h.example:8443/"));
}

TEST(UrlPattern, CanonicalizesTheHostLikeTheParser) {
  const auto pattern = UrlPattern::compile("https://App.Example.COM/*").value();
  EXPECT_TRUE(matches(pattern, "https://app.example.com/"));
  const auto idn = UrlPattern::compile(
                       "https://b\xC3\xBC"
                       "cher.example/*")
                       .value();
  EXPECT_TRUE(matches(idn, "https://xn--bcher-kva.example/"));
  EXPECT_TRUE(matches(idn,
                      "https://B\xC3\x9C"
                      "CHER.example/"));
}

TEST(UrlPattern, RefusesEveryOtherShape) {
  const std::vector<std::string> shapes = {
      "",
      "*",
      "https://*",
      "http://h.example/*",
      "wss://h.example/*",
      "HTTPS://h.example/*",
      "https://h.example",
      "https://h.example/",
      "https://h.example/path/*",
      "https://h.example/*?q",
      "https://h.example/*#f",
      "https://*.example/*",
      "https://h.*/*",
      "https://user@h.example/*",
      "https://user:pw@h.example/*",
      "https://h.example:*/*",
      "https://h.example:/*",
      "https://h.example:0/*",
      "https://h.example:65536/*",
      "https://h.example:8x/*",
      "https://[::1]/*",
      "https:///*",
      "https://h.example/*/*",
      "https://h example/*",
      "https://h.exa{m}ple/*",
      "https://h%2Eexample/*",
      "https://a<b/*",
      "https://1.2.3.256/*",
  };
  for (const auto& shape : shapes) {
    const auto compiled = UrlPattern::compile(shape);
    ASSERT_FALSE(compiled.ok()) << shape;
    EXPECT_NE(compiled.error().find(shape.empty() ? "\"\"" : shape), std::string::npos)
        << compiled.error();
  }
}

}  // namespace
