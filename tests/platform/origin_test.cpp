#include "platform/origin.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Origin, OnlyTheApplicationHostOverHttpIsLocal) {
  const struct {
    const char* url;
    bool local;
  } cases[] = {
      {"http://app.localhost/", true},
      {"https://app.localhost/index.html?x#y", true},
      {"HTTPS://APP.LOCALHOST:8080/", true},
      {"https://user:pw@app.localhost/", true},
      {"https://app.localhost@evil.test/", false},
      {"https://evil.test\\@app.localhost/", false},
      {"https://evil.test/app.localhost", false},
      {"https://app.localhost.evil.test/", false},
      {"ws://app.localhost/", false},
      {"app://localhost/", false},
      {"https://other.localhost/", false},
      {"https://pages.test/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto origin = platform::classify_origin(c.url);
    EXPECT_EQ(origin.local, c.local) << c.url;
    EXPECT_EQ(origin.url, c.url);
  }
}

TEST(Origin, ChannelFetchKeyHasItsFixedLength) {
  EXPECT_EQ(platform::CHANNEL_FETCH_KEY.size(), 30u);
  EXPECT_EQ(std::string("plugin:") + std::string(platform::CHANNEL_PLUGIN) + "|fetch",
            platform::CHANNEL_FETCH_KEY);
}

}  // namespace
