// The desktop_update command's entry: its action names, and the program's pieces
// it runs on: the application's one UpdateState and the source the updater plugin
// built once for the run (here an in-memory one).

#include "update/desktop_update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_fake/harness.h"
#include "support/fake_authority.h"
#include "support/fake_update_source.h"
#include "update/program_state.h"
#include "update/status.h"

namespace zorvik::update {
namespace {

using test_support::FakeUpdateSource;

// The list varies letter case, blanks, line ends and one letter more or less, so trimming or case
// folding in the match would let one of these through. The error must repeat the sent text
// unchanged, including a trailing "\r" or "\n".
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
  // The length 6 keeps the NUL byte in the string. Built from the literal alone, the text would
  // stop at the NUL and be the valid name "check". The comparison below counts all six bytes, so
  // an error text cut at the NUL would differ.
  const std::string with_nul("check\0", 6);
  const auto result = desktop_update(platform::AppHandle{}, with_nul);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "未知的更新动作：" + with_nul);
}

// The updater's settings travel through plugin_config["updater"]: the "k" set here is what the
// source factory below must receive as settings.public_key.
platform::PlatformContext test_context() {
  auto context = platform::PlatformContext{};
  context.authority = test_support::FakeAuthority::refusing_all();
  context.identifier = "test.update";
  context.page_api_name = "__TEST_IPC__";
  context.plugin_config["updater"] = {{"pubkey", "k"}};
  return context;
}

TEST(UpdateStateAccess, FindsTheProgramStateOrFailsLoudly) {
  {
    platform::Builder builder;
    builder.state(std::make_unique<ProgramState>());
    platform::fake::Harness harness(std::move(builder), test_context());
    auto& a = update_state(harness.app());
    auto& b = update_state(harness.app());
    // Compared by address, since a copy with equal content would not show one caller what another
    // has prepared.
    EXPECT_EQ(&a, &b);
  }
  {
    platform::Builder builder;
    // A plain AppState stands where the other block puts a ProgramState. The lookup must then
    // throw; if it returns, the line after it reports the failure.
    builder.state(std::make_unique<platform::AppState>());
    platform::fake::Harness harness(std::move(builder), test_context());
    try {
      (void)update_state(harness.app());
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "state() called before manage() for zorvik_desktop::UpdateState");
    }
  }
}

TEST(DesktopUpdateCommand, EveryActionUsesTheOneSourceBuiltForTheRun) {
  const auto fake = std::make_shared<FakeUpdateSource>();
  int built = 0;
  platform::Builder builder;
  builder.state(std::make_unique<ProgramState>());
  // The factory counts its own calls and hands out the shared fake, so the test can still read the
  // fake's counters after the plugin has taken its source.
  builder.plugin(updater_plugin([&](const UpdaterSettings& settings) {
    ++built;
    EXPECT_EQ(settings.public_key, "k");
    return FakeUpdateSource::built(fake);
  }));
  platform::fake::Harness harness(std::move(builder), test_context());
  // The count is already 1 before the first action: the source is built while the harness is set
  // up, not on demand.
  EXPECT_EQ(built, 1);

  const auto checked = desktop_update(harness.app(), "check");
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_EQ(checked->at("ready"), false);
  const auto prepared = desktop_update(harness.app(), "prepare");
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  EXPECT_EQ(prepared->dump(), ready_status("0.3.0", "新版本").dump());
  // Prepare left version 0.3.0 in the program's state, so the same "check" that answered ready =
  // false before now answers true. The three actions leave the source's counter at 3, while the
  // factory's stays at 1.
  EXPECT_EQ(update_state(harness.app()).snapshot()->version, "0.3.0");
  EXPECT_EQ(desktop_update(harness.app(), "check")->at("ready"), true);
  EXPECT_EQ(fake->checks(), 3);
  EXPECT_EQ(built, 1);
}

TEST(DesktopUpdateCommand, ASourceThatCouldNotBeBuiltIsEveryActionsAnswer) {
  const std::string failure = "更新器构建失败：No such file or directory";
  platform::Builder builder;
  builder.state(std::make_unique<ProgramState>());
  builder.plugin(
      updater_plugin([&](const UpdaterSettings&) -> BuiltSource { return util::err(failure); }));
  platform::fake::Harness harness(std::move(builder), test_context());
  // A failed build does not stop the harness from starting; the error is kept and becomes the
  // answer. "check" comes twice to show that giving the answer once does not use it up.
  for (const char* action : {"check", "prepare", "install", "check"}) {
    const auto answer = desktop_update(harness.app(), action);
    ASSERT_FALSE(answer.ok()) << action;
    EXPECT_EQ(answer.error(), failure) << action;
  }
}

}  // namespace
}  // namespace zorvik::update
