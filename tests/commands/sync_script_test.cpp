#include "commands/sync_script.h"

#include <gtest/gtest.h>

#include <string>

#include "build_settings.h"

namespace zorvik::commands {
namespace {

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(SyncScript, FillsItsOnePlaceholderAtTheHandBackAddress) {
  EXPECT_EQ(count(sync_script_template(), SYNC_SCRIPT_PLACEHOLDER), 1u);
  const std::string filled = sync_script("https://stage.zorvik.cn");
  EXPECT_EQ(count(filled, SYNC_SCRIPT_PLACEHOLDER), 0u);
  EXPECT_EQ(count(filled, "'https://stage.zorvik.cn/workspace#sync='"), 1u);
  EXPECT_EQ(filled.size(), sync_script_template().size() - SYNC_SCRIPT_PLACEHOLDER.size() +
                               std::string_view("https://stage.zorvik.cn").size());
  EXPECT_EQ(sync_script(), sync_script(build_settings::BASE_URL));
}

TEST(SyncScript, CarriesTheServicesOwnHostsAndTheButtonStyle) {
  const std::string_view script = sync_script_template();
  // The host of BASE_URL (as location.host shows it) must be among the own hosts.
  std::string host = build_settings::BASE_URL;
  host = host.substr(host.find("://") + 3);
  host = host.substr(0, host.find('/'));
  if (host.size() > 4 && host.ends_with(":443")) host.resize(host.size() - 4);
  const std::string own = "var OWN = ['" + std::string(build_settings::SERVER_IP) + "', '" +
                          build_settings::SERVICE_APEX + "', '" + host +
                          "', 'localhost', '127.0.0.1'];";
  EXPECT_EQ(count(script, own), 1u) << script.substr(0, 400);
  EXPECT_EQ(count(script,
                  "'position:fixed;right:20px;bottom:80px;z-index:2147483647;background:#185fa5;"
                  "color:#fff;padding:10px 16px;border-radius:22px;font:13px/1.4 "
                  "system-ui,sans-serif;cursor:pointer;box-shadow:0 2px 10px "
                  "rgba(0,0,0,.3);user-select:none'"),
            1u);
}

}  // namespace
}  // namespace zorvik::commands
