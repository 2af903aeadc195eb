/*
 * Checks the filled sync script as plain text, without an engine: the base address takes the
 * placeholder's place, and the call without arguments equals one with the build's own base
 * address.
 */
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

TEST(SyncScript, FillsTheHandBackAddressAndNothingElse) {
  const std::string filled = sync_script("https://stage.zorvik.cn");
  EXPECT_EQ(count(filled, SYNC_SCRIPT_PLACEHOLDER), 0u);
  EXPECT_EQ(count(filled, "'https://stage.zorvik.cn/workspace#sync='"), 1u);
  // Equal sizes show that nothing else was added or dropped.
  EXPECT_EQ(filled.size(), sync_script_template().size() - SYNC_SCRIPT_PLACEHOLDER.size() +
                               std::string_view("https://stage.zorvik.cn").size());
  EXPECT_EQ(sync_script(), sync_script(build_settings::BASE_URL));
}

}  // namespace
}  // namespace zorvik::commands
