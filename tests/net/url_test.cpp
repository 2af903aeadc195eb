#include "net/url.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace {

using net::parse_url;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// --- error kinds ---------------------------------------------------------------

// The kind by the name that pages see in error texts.
struct ErrorCase {
  std::string input;
  std::string base;  // empty: no base
  std::string kind;
};

TEST(UrlParse, ReportsTheKindOfTheFailurePoint) {
  const std::vector<ErrorCase> cases = {
      {"", "", "RelativeUrlWithoutBase"},
      {"//example.com/", "", "RelativeUrlWithoutBase"},
      {"1http://a/", "", "RelativeUrlWithoutBase"},
      {"x", "data:text", "RelativeUrlWithCannotBeABaseBase"},
      {"?q", "mailto:a@b", "RelativeUrlWithCannotBeABaseBase"},
      {"http://", "", "EmptyHost"},
      {"https://user@/", "", "EmptyHost"},
      {"http://:80/", "", "EmptyHost"},
      {"https://\xC2\xAD/", "", "EmptyHost"},  // soft hyphen maps to nothing
      {"http://a:65536/", "", "InvalidPort"},
      {"http://a:99999999999999999999/", "", "InvalidPort"},
      {"http://a:8x/", "", "InvalidPort"},
      {"http://a:-1/", "", "InvalidPort"},
      {"http://1.2.3.256/", "", "InvalidIpv4Address"},
      {"http://0x100000000/", "", "InvalidIpv4Address"},
      {"http://1.2.3.4.5/", "", "InvalidIpv4Address"},
      {"http://a.09/", "", "InvalidIpv4Address"},  // ends in a number, so IPv4
      {"http://[1::2::3]/", "", "InvalidIpv6Address"},
      {"http://[::1/", "", "InvalidIpv6Address"},
      {"http://[::1.2.3]/", "", "InvalidIpv6Address"},
      {"foo://[g::]/", "", "InvalidIpv6Address"},
      {"http://a<b/", "", "InvalidDomainCharacter"},
      {"http://a%25b/", "", "InvalidDomainCharacter"},
      {"http://a%00b/", "", "InvalidDomainCharacter"},
      {"foo://a b/", "", "InvalidDomainCharacter"},
      {"http://\xEF\xBF\xBD/", "", "IdnaError"},
      {"http://xn--a.\xC3\x9F/", "", "IdnaError"},
      {"http://%ff/", "", "IdnaError"},  // decodes to ill-formed UTF-8
  };
  for (const auto& c : cases) {
    std::optional<net::Url> base;
    if (!c.base.empty()) base = parse_url(c.base).value();
    const auto url = parse_url(c.input, base ? &*base : nullptr);
    ASSERT_FALSE(url.ok()) << c.input << " parsed as " << url->href();
    EXPECT_EQ(net::url_error_name(url.error()), c.kind) << c.input;
  }
}

TEST(UrlParse, InputsAtTheLengthLimitOverflowWithoutBeingRead) {
  // Reserved but untouched pages: the check must come before any scan.
  const std::size_t size = net::url_max_input_length;
  void* pages = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  const auto url = parse_url(std::string_view(static_cast<const char*>(pages), size));
  munmap(pages, size);
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(net::url_error_name(url.error()), "Overflow");
}

// --- accessors ---------------------------------------------------------------

TEST(UrlAccessors, ComponentsOfASpecialUrl) {
  const auto url =
      parse_url("  HTTPS://us%65r:p@ss@Example.COM:8443/a/./b/../c?x=1#frag\n").value();
  EXPECT_EQ(url.href(), "https://us%65r:p%40ss@example.com:8443/a/c?x=1#frag");
  EXPECT_EQ(url.origin(), "https://example.com:8443");
  EXPECT_EQ(url.protocol(), "https:");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.username(), "us%65r");
  EXPECT_EQ(url.password(), "p%40ss");
  EXPECT_EQ(url.host(), "example.com:8443");
  EXPECT_EQ(url.hostname(), "example.com");
  EXPECT_EQ(url.port(), "8443");
  EXPECT_EQ(url.port_number(), 8443);
  EXPECT_EQ(url.port_or_default(), 8443);
  EXPECT_EQ(url.pathname(), "/a/c");
  EXPECT_EQ(url.search(), "?x=1");
  EXPECT_EQ(url.hash(), "#frag");
  EXPECT_TRUE(url.is_special());
  EXPECT_FALSE(url.has_opaque_path());
}

TEST(UrlAccessors, DefaultPortsAndOrigins) {
  struct Case {
    std::string input, origin, host;
    std::uint16_t port_or_default;
  };
  const std::vector<Case> cases = {
      {"https://h:443/", "https://h", "h", 443},
      {"http://h:80/", "http://h", "h", 80},
      {"ws://h/", "ws://h", "h", 80},
      {"wss://h:444/", "wss://h:444", "h:444", 444},
      {"ftp://h/", "ftp://h", "h", 21},
      {"file:///tmp/x", "null", "", 0},
      {"foo://h:1/", "null", "h:1", 1},
      {"data:text/plain,x", "null", "", 0},
      {"blob:https://h:8/x", "https://h:8", "", 0},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input).value();
    EXPECT_EQ(url.origin(), c.origin) << c.input;
    EXPECT_EQ(url.host(), c.host) << c.input;
    EXPECT_EQ(url.port_or_default(), c.port_or_default) << c.input;
  }
  EXPECT_FALSE(parse_url("https://h:443/")->port_number().has_value());
}

TEST(UrlAccessors, PathnameEndsAtQueryOrFragment) {
  // The window-mode watcher reads the path from the serialization this way.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/login", "/login"},
      {"https://h/login?next=/x", "/login"},
      {"https://h/login#a?b", "/login"},
      {"https://h", "/"},
      {"https://h/LOGIN/", "/LOGIN/"},
      {"foo://h", ""},
      {"foo:opaque?q", "opaque"},
      {"web+x:/.//p", "//p"},
      {"https://h/%6C ogin", "/%6C%20ogin"},
  };
  for (const auto& [input, pathname] : cases) {
    const auto url = parse_url(input).value();
    EXPECT_EQ(url.pathname(), pathname) << input;
  }
  const auto empty = parse_url("https://h/?#").value();
  EXPECT_EQ(empty.search(), "");
  EXPECT_EQ(empty.hash(), "");
  EXPECT_EQ(empty.href(), "https://h/?#");
}

TEST(UrlParse, ResolvesAgainstEveryKindOfBase) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"../d?q", "https://u:p@h:8/a/b/c?x#y", "https://u:p@h:8/a/d?q"},
      {"#f", "https://h/a?x#y", "https://h/a?x#f"},
      {"//o/p", "https://h/a", "https://o/p"},
      {"/x", "foo://h/a/b", "foo://h/x"},
      {"y", "foo:/.//a/b", "foo:/.//a/y"},
      {"#f", "data:x?q", "data:x?q#f"},
      {"C|/x", "file:///D:/a/b", "file:///C:/x"},
      {"/y", "file:///D:/a/b", "file:///D:/y"},
      {"?n", "file://host/a", "file://host/a?n"},
      {"[::1]", "http://[1:0::]/", "http://[1::]/[::1]"},
  };
  for (const auto& [input, base_text, href] : cases) {
    const auto base = parse_url(base_text).value();
    const auto url = parse_url(input, &base);
    ASSERT_TRUE(url.ok()) << input << " against " << base_text;
    EXPECT_EQ(url->href(), href) << input << " against " << base_text;
  }
}

// --- hostile input -------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> hostile_inputs(std::size_t size) {
  std::mt19937 random(20240601);
  std::string noise(size, '\0');
  for (char& ch : noise) ch = static_cast<char>(random() & 0xFF);
  std::string punycode = "http://xn--" + repeat("a", size) + "\xC3\xA9/";
  return {
      {"random bytes", noise},
      {"http + random bytes", "http://" + noise},
      {"NUL bytes", std::string(size, '\0')},
      {"NUL bytes inside", "https://h/" + std::string(size, '\0') + "?" + std::string(size, '\0')},
      {"ill-formed UTF-8", "https://h/" + repeat("\xFF\xC3\xE2\x82\xF0\x9F\x98", size / 7)},
      {"long non-ASCII host", "https://" + repeat("\xC3\xA9", size / 2) + "/"},
      {"many distinct non-ASCII",
       [&] {
         std::string s = "https://";
         for (std::size_t i = 0; i < size / 3; ++i) {
           const unsigned cp = 0x4E00 + static_cast<unsigned>(i % 20000);
           s += static_cast<char>(0xE0 | (cp >> 12));
           s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
           s += static_cast<char>(0x80 | (cp & 0x3F));
         }
         return s + "/";
       }()},
      {"long punycode label", punycode},
      {"many labels", "https://" + repeat("a.", size / 2) + "\xC3\xA9/"},
      {"many numeric labels", "https://" + repeat("1.", size / 2)},
      {"dot segments", "https://h/" + repeat("../", size / 3)},
      {"encoded dot segments", "file:///" + repeat("%2E%2e/", size / 7)},
      {"segments", "foo:" + repeat("/a", size / 2)},
      {"at signs", "https://" + repeat("a@:", size / 3) + "h/"},
      {"brackets", "https://[" + repeat("1:", size / 2) + "]/"},
      {"ipv6 run", "https://[" + repeat("0", size) + "]/"},
      {"long port", "https://h:" + repeat("0", size) + "80/"},
      {"backslashes", "file:" + repeat("\\", size)},
      {"opaque spaces", "a:" + repeat(" ", size) + "x#"},
      {"tabs and newlines", repeat("\t\n\r", size / 3) + "https://h/"},
      {"percent signs", "https://h/" + repeat("%", size) + "?" + repeat("%zz", size / 3)},
      {"long scheme", repeat("a", size) + ":b"},
      {"scheme restart", repeat("a", size)},
  };
}

TEST(UrlParse, HostileInputsGiveAUrlOrAKindInLinearTime) {
  constexpr std::size_t mib = 1 << 20;
  for (const auto& [name, input] : hostile_inputs(mib)) {
    const auto start = std::chrono::steady_clock::now();
    const auto url = parse_url(input);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A quadratic step over a megabyte would take hours; a linear parse stays far
    // inside this bound even in a sanitizer build on a machine with every core busy.
    EXPECT_LT(elapsed, test_support::HANG_LIMIT) << name;
    if (url.ok()) {
      const auto again = parse_url(url->href());
      ASSERT_TRUE(again.ok()) << name;
      EXPECT_EQ(again->href(), url->href()) << name;
    }
  }
}

TEST(UrlParse, SerializationIsAFixedPoint) {
  const std::vector<std::string> inputs = {
      "web+demo:/.//not-a-host/", "foo://ho\xC3\xA9st:12/p a/?q'#f`",
      "file://localhost/C|/x",    "HTTP://[0:0:0:0:0:ffff:1.2.3.4]:00080/%2e/x/..",
      "non-special:opaque  ?hi",  "https://0x7f.1/",
      "https://a..b./c/./d",      "javascript:alert(1)//\xE2\x80\xA8",
  };
  for (const auto& input : inputs) {
    const auto url = parse_url(input);
    ASSERT_TRUE(url.ok()) << input;
    const auto again = parse_url(url->href());
    ASSERT_TRUE(again.ok()) << url->href();
    EXPECT_EQ(again->href(), url->href());
  }
}

TEST(UrlParse, ThreadsShareTheIdnaProcessor) {
  // The watcher thread and the command bridge parse at the same time.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://B\xC3\xBC"
       "cher.example/",
       "https://xn--bcher-kva.example/"},
      {"https://fa\xC3\x9F.de/", "https://xn--fa-hia.de/"},
      {"https://[::ffff:1.2.3.4]/", "https://[::ffff:102:304]/"},
  };
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&cases, &mismatches, t] {
      for (int round = 0; round < 200; ++round) {
        for (const auto& [input, href] : cases) {
          const auto url = parse_url(input);
          if (!url.ok() || url->href() != href) ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const int count : mismatches) EXPECT_EQ(count, 0);
}

}  // namespace
