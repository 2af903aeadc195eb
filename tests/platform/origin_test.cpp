#include "platform/origin.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The client serves nothing itself, so no address is its own: the application
// host over http(s), any port, any spelling, is remote like every other page.
TEST(Origin, NoPageIsLocalAndTheAddressIsReadAsAUrl) {
  const struct {
    const char* url;
    const char* read_as;
  } cases[] = {
      {"http://app.localhost/", "http://app.localhost/"},
      {"https://app.localhost/index.html?x#y", "https://app.localhost/index.html?x#y"},
      {"HTTPS://APP.LOCALHOST:8080/", "https://app.localhost:8080/"},
      {"http://app.localhost:47443/x.html", "http://app.localhost:47443/x.html"},
      {"https://user:pw@app.localhost/", "https://user:pw@app.localhost/"},
      {"https://app.localhost@evil.test/", "https://app.localhost@evil.test/"},
      {"https://evil.test\\@app.localhost/", "https://evil.test/@app.localhost/"},
      {"https://pages.test:443/a/../b", "https://pages.test/b"},
      {"app://localhost/", "app://localhost/"},
      {"about:blank", "about:blank"},
      {"", ""},
      {"https://exa mple.test/", "https://exa mple.test/"},  // no URL: kept as given
  };
  for (const auto& c : cases) {
    const auto origin = platform::read_origin(c.url);
    EXPECT_EQ(origin.url, c.read_as) << c.url;
    // The access check matches what was read here, never the text again.
    EXPECT_EQ(origin.parsed ? origin.parsed->href() : origin.url, c.read_as) << c.url;
  }
  EXPECT_FALSE(platform::read_origin("https://exa mple.test/").parsed);
}

}  // namespace
