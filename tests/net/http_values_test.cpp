// Tables for the HTTP client's values: Content-Length, the proxy rules and
// credential stripping in error texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/content_length.h"
#include "net/http_client.h"
#include "net/proxy.h"

namespace {

// A single leading plus and leading zeros are accepted, but spaces, a minus and exponents are not.
// The largest 64-bit value, 18446744073709551615, still parses; one more must give nullopt rather
// than wrap to 0. The last two rows hold a control byte and non-ASCII bytes after valid digits, so
// a parser that stops at the first bad character fails.
TEST(ContentLength, ReadsOnlyPlainDecimalNumbers) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"1024", 1024},
      {"+1024", 1024},
      {"01024", 1024},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {" 1024", std::nullopt},
      {"1024 ", std::nullopt},
      {"\t1024", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"10\x7f", std::nullopt},
      {"1\xc3\xa9", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(net::parse_content_length(text), expected) << "'" << text << "'";
  }
}

// The scheme's own variable beats ALL_PROXY, and upper case beats lower case. An upper-case
// variable that is set but empty still wins, so the last row expects no proxy despite https_proxy.
// REQUEST_METHOD in the environment turns the proxy off.
TEST(Proxy, FollowsTheEnvironmentRules) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    const char* scheme;
    // The proxy address, then the list of hosts to reach without it; {} means a direct connection.
    net::ProxyChoice expected;
  };
  const std::vector<Case> cases = {
      {{}, "https", {}},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https", {"http://p:1", ""}},
      {{{"https_proxy", "http://lower:1"}}, "https", {"http://lower:1", ""}},
      {{{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://lower:1"}},
       "https",
       {"http://up:1", ""}},
      {{{"HTTP_PROXY", "http://h:1"}}, "https", {}},
      {{{"HTTP_PROXY", "http://h:1"}}, "http", {"http://h:1", ""}},
      {{{"ALL_PROXY", "socks5://a:1"}}, "https", {"socks5://a:1", ""}},
      {{{"ALL_PROXY", "socks5://a:1"}, {"HTTPS_PROXY", "http://s:1"}}, "https", {"http://s:1", ""}},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "localhost,.corp"}},
       "https",
       {"http://p:1", "localhost,.corp"}},
      {{{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "lower.corp"}},
       "https",
       {"http://p:1", "lower.corp"}},
      {{{"HTTPS_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}}, "https", {}},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:1"}}, "https", {}},
  };
  for (const auto& c : cases) {
    // Stands in for the process environment, so the cases do not depend on the machine. An unset
    // name gives nullopt, which differs from a variable set to an empty string.
    const auto env = [&](const char* name) -> std::optional<std::string> {
      for (const auto& [key, value] : c.env) {
        if (std::string_view(key) == name) return std::string(value);
      }
      return std::nullopt;
    };
    EXPECT_EQ(net::choose_proxy(c.scheme, env), c.expected)
        << (c.env.empty() ? "" : c.env.front().first);
  }
}

TEST(HttpErrors, NeverCarryCredentials) {
  EXPECT_EQ(net::strip_url_credentials("https://user:pw@host:8443/p?q#f"),
            "https://host:8443/p?q#f");
  EXPECT_EQ(net::strip_url_credentials("https://user@host/"), "https://host/");
  // Only an @ before the path ends the credentials: "a%40b:c@" goes, while the one in "/x@y"
  // stays.
  EXPECT_EQ(net::strip_url_credentials("https://a%40b:c@host/x@y"), "https://host/x@y");
  EXPECT_EQ(net::strip_url_credentials("https://host/a@b"), "https://host/a@b");
  // Text that is not a URL comes back unchanged.
  EXPECT_EQ(net::strip_url_credentials("not a url"), "not a url");
  EXPECT_EQ((net::HttpError{net::HttpErrorKind::Request, "https://h/"}.to_string()),
            "error sending request for url (https://h/)");
  // With no URL the message leaves out the "for url" part entirely.
  EXPECT_EQ((net::HttpError{net::HttpErrorKind::Body, ""}.to_string()),
            "error decoding response body");
  EXPECT_EQ(net::reason_phrase(404), "Not Found");
  // A code without a known phrase gives an empty string.
  EXPECT_EQ(net::reason_phrase(599), "");
}

}  // namespace
