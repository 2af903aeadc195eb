// The desktop_update command's action names.

#include "update/desktop_update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvik::update {
namespace {

TEST(DesktopUpdateAction, AnythingButTheExactNamesIsRefusedWithTheTextAsSent) {
  // A default handle: refusing must not look anything up.
  const std::vector<std::string> refused = {"Check",     "CHECK",  " check",   "check\n",
                                            "checkx",    "",       "prepare ", "Prepare",
                                            "install\r", "instal", "INSTALL"};
  for (const auto& action : refused) {
    const auto result = desktop_update(platform::AppHandle{}, action);
    ASSERT_FALSE(result.ok()) << action;
    EXPECT_EQ(result.error(), "未知的更新动作：" + action);
  }
  const std::string with_nul("check\0", 6);
  const auto result = desktop_update(platform::AppHandle{}, with_nul);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "未知的更新动作：" + with_nul);
}

}  // namespace
}  // namespace zorvik::update
