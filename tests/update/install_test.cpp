// The install action on an in-memory source, with a recording launcher and a test
// exit: which package is installed, what is asked of the source, what is left in
// the state, and the road prepare -> check -> install.

#include "update/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "support/fake_update_source.h"
#include "support/handoff_recorder.h"
#include "support/temp_dir.h"
#include "update/check.h"
#include "update/install/transition_window.h"
#include "update/prepare.h"

namespace zorvik::update {
namespace {

using test::Exited;
using test_support::FakeUpdateSource;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Copies the text into shared mapped bytes, so the record does not depend on the lifetime of the
// view.
PackageBytes bytes_of(std::string_view s) {
  return std::make_shared<const util::MappedBytes>(
      util::MappedBytes::copy_of({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()})
          .value());
}

// Fixture that runs the install against a fake source, with the recorder standing in for the
// launch and the process exit. The transition stub and the recorder write to one steps list, which
// is how the tests check the order across both.
class InstallTest : public ::testing::Test, public test::HandoffRecorder {
 protected:
  // By default version 0.3.0 is on offer; a test calls serve again for another one.
  InstallTest() { serve("0.3.0"); }

  // The source offers `version` with the package text "MZ served <version>".
  void serve(const std::string& version) {
    fake->offer(version);
    fake->serve("MZ served " + version, 1000, true);
  }

  InstallEnvironment environment() {
    InstallEnvironment env;
    env.launch_transition_window = [this](std::string_view version) -> util::Result<void> {
      // Noted before the error is considered, so an attempt that fails is listed too.
      steps.push_back("transition " + std::string(version));
      if (transition_error) return util::err(*transition_error);
      return util::Ok{};
    };
    env.write_error_line = [this](std::string_view line) { error_lines.emplace_back(line); };
    // The program name alone, without arguments: the expected parameters therefore end at /ARGS
    // with nothing after it.
    env.installer.process_args = {"/opt/zorvik/zorvik-desktop"};
    env.installer.install_mode = InstallMode::Quiet;
    env.handoff.temp_dir = temp.path().string();
    record_into(env.handoff);
    return env;
  }

  // The install's answer; nullopt when it ended the "process".
  std::optional<util::Result<nlohmann::json>> install(const InstallEnvironment& env) {
    try {
      // A successful install does not return: the recorder's exit throws Exited, which becomes
      // nullopt. Hence ASSERT_FALSE(install().has_value()) in the tests means that the install
      // went through to the exit.
      return install_update(FakeUpdateSource::built(fake), state, env);
    } catch (const Exited&) {
      return std::nullopt;
    }
  }
  std::optional<util::Result<nlohmann::json>> install() { return install(environment()); }

  std::shared_ptr<FakeUpdateSource> fake = std::make_shared<FakeUpdateSource>();
  test_support::TempDir temp;
  UpdateState state;
  std::vector<std::string> error_lines;
  // When set, the stubbed transition window fails with this text.
  std::optional<std::string> transition_error;
};

TEST_F(InstallTest, PreparedRecordOfTheOfferedVersionIsInstalledWithoutAPackageRequest) {
  // The stored text differs from what the source serves for the same version, so
  // installer_at_launch tells which of the two packages was run.
  state.store(PreparedUpdate{"0.3.0", "第三版", bytes_of("MZ prepared earlier")});
  ASSERT_FALSE(install().has_value());
  EXPECT_THAT(steps, ElementsAre("transition 0.3.0", "hook", "launch", "exit 0"));
  EXPECT_EQ(installer_at_launch, "MZ prepared earlier");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_THAT(launched[0].program, ::testing::EndsWith("/Zorvik-0.3.0-installer.exe"));
  EXPECT_EQ(launched[0].parameters, "/S /UPDATE /R /ARGS");
  EXPECT_EQ(fake->downloads(), 0);
  // The source is still asked once which version it offers, even with a record at hand; what the
  // record saves is the download.
  EXPECT_EQ(fake->checks(), 1);
  EXPECT_FALSE(state.snapshot().has_value());
  EXPECT_THAT(error_lines, IsEmpty());
}

TEST_F(InstallTest, RecordOfAnotherVersionIsDroppedAndTheOfferedOneDownloaded) {
  // The stored version no longer matches the offer below, so its bytes must not reach the
  // launcher.
  state.store(PreparedUpdate{"0.3.0", "", bytes_of("MZ old")});
  serve("0.4.0");
  ASSERT_FALSE(install().has_value());
  EXPECT_EQ(installer_at_launch, "MZ served 0.4.0");
  EXPECT_EQ(fake->downloads(), 1);
  EXPECT_THAT(steps, ElementsAre("transition 0.4.0", "hook", "launch", "exit 0"));
  EXPECT_FALSE(state.snapshot().has_value());
}

// Each case begins with a record in the slot and ends without one, whether the install stops at
// the check, the download or the launch. A retry after a failure therefore cannot rely on the
// earlier package.
TEST_F(InstallTest, EveryOutcomeLeavesTheSlotEmpty) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string expected;  // the failure text, or the JSON answer
    bool is_error;
  };
  const std::vector<Case> cases = {
      {"no update", [this] { fake->offer_nothing(); },
       R"({"available":false,"current":"0.2.10","target":"windows-x86_64"})", false},
      {"check fails",
       [this] { fake->fail_check("Could not fetch a valid release JSON from the remote"); },
       "检查更新失败：Could not fetch a valid release JSON from the remote", true},
      {"download fails",
       [this] {
         // Offering 0.4.0 makes the stored 0.3.0 record unusable, which forces a download. With
         // 0.3.0 on offer the prepared package would be installed and the download failure never
         // met.
         serve("0.4.0");
         fake->fail_download("`Download request failed with status: 404 Not Found`");
       },
       "下载或校验失败：`Download request failed with status: 404 Not Found`", true},
      {"launch fails", [this] { launch_error = "Exec format error (os error 8)"; },
       "安装失败：Exec format error (os error 8)", true},
  };
  for (const auto& c : cases) {
    // A fresh source clears the failures set by the case before. The arrange lambdas reach it
    // through this, so they act on the new object and not on the one replaced here.
    fake = std::make_shared<FakeUpdateSource>();
    serve("0.3.0");
    launch_error.reset();
    state.store(PreparedUpdate{"0.3.0", "", bytes_of("MZ prepared")});
    c.arrange();
    const auto answer = install();
    // None of these cases gets as far as the exit, so an answer must come back.
    ASSERT_TRUE(answer.has_value()) << c.name;
    if (c.is_error) {
      ASSERT_FALSE(answer->ok()) << c.name;
      EXPECT_EQ(answer->error(), c.expected) << c.name;
    } else {
      ASSERT_TRUE(answer->ok()) << c.name;
      EXPECT_EQ(answer->value().dump(), c.expected) << c.name;
    }
    EXPECT_FALSE(state.snapshot().has_value()) << c.name << ": the taken record never goes back";
  }
}

TEST_F(InstallTest, AFailedStartShowsTheWindowAgainAndTheClientStaysUsable) {
  launch_error = "Exec format error (os error 8)";
  const auto answer = install();
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  // A launch that fails is followed by showing the main window, in the place where a successful
  // one has the exit.
  EXPECT_THAT(steps, ElementsAre("transition 0.3.0", "hook", "launch", "show main"));

  // The next calls work as before: a check, then an install.
  const auto checked = check_update(FakeUpdateSource::built(fake), state);
  ASSERT_TRUE(checked.ok()) << checked.error();
  // The failed install left no record, so the version is on offer but not ready.
  EXPECT_EQ(checked->at("ready"), false);
  EXPECT_EQ(checked->at("version"), "0.3.0");
  launch_error.reset();
  steps.clear();
  ASSERT_FALSE(install().has_value());
  EXPECT_EQ(steps.back(), "exit 0");
}

TEST_F(InstallTest, TransitionWindowFailureIsOneLineOnStandardErrorAndTheInstallGoesOn) {
  test_support::TempDir resources;  // no "resources" folder in it
  auto env = environment();
  // Runs the real launcher in place of the stub. Its error must come out behind the install's own
  // lead-in, as a single line with one line break at the end.
  env.launch_transition_window = [&](std::string_view version) {
    TransitionEnvironment transition;
    transition.resource_dir = [&]() -> util::Result<std::string> {
      return resources.path().string();
    };
    transition.executable_path = []() -> util::Result<std::string> {
      return std::string("/opt/zorvik/zorvik-desktop");
    };
    transition.process_id = [] { return std::uint32_t{1}; };
    transition.spawn = [](const TransitionCommand&) -> util::Result<void> { return util::Ok{}; };
    return launch_update_transition_window(transition, version);
  };
  EXPECT_FALSE(install(env).has_value());
  EXPECT_THAT(error_lines, ElementsAre("[update] 过渡窗未启动：过渡窗脚本缺失：" +
                                       (resources.path() / "resources").string() + "\n"));
  // No transition step is listed, because the stub that notes it was replaced above.
  EXPECT_THAT(steps, ElementsAre("hook", "launch", "exit 0"));
}

TEST_F(InstallTest, PrepareThenCheckThenInstallUsesThePreparedPackage) {
  std::vector<std::string> events;
  const auto prepared = prepare_update(
      FakeUpdateSource::built(fake), state,
      [&](std::string_view event, const nlohmann::json&) { events.emplace_back(event); },
      util::start_thread);
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  EXPECT_EQ(prepared->at("ready"), true);
  EXPECT_EQ(fake->downloads(), 1);

  // This check sees the record stored by the preparation and reports it ready without taking it,
  // so the install below still finds it.
  const auto checked = check_update(FakeUpdateSource::built(fake), state);
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_EQ(checked->at("ready"), true);
  EXPECT_EQ(checked->at("version"), "0.3.0");

  ASSERT_FALSE(install().has_value());
  EXPECT_EQ(installer_at_launch, "MZ served 0.3.0");
  EXPECT_EQ(fake->downloads(), 1);
  // One check each for the preparation, the check and the install, while the single download
  // belongs to the preparation.
  EXPECT_EQ(fake->checks(), 3);
  EXPECT_FALSE(state.snapshot().has_value()) << "the install took the record";
}

TEST_F(InstallTest, TheOfferedVersionReachesFilesOnlyInCanonicalForm) {
  // The source gives the canonical text ("vv0.5.0" is offered as "0.5.0"); the
  // install names its files and the transition window with it.
  serve("0.5.0");
  ASSERT_FALSE(install().has_value());
  ASSERT_EQ(launched.size(), 1u);
  // The offered version goes into the installer's file name as it stands, and into the transition
  // window's argument.
  EXPECT_THAT(launched[0].program, ::testing::EndsWith("/Zorvik-0.5.0-installer.exe"));
  EXPECT_THAT(steps.front(), "transition 0.5.0");

  // A version the source cannot read fails the check: nothing is written.
  steps.clear();
  // Cleared so that a launch from the failing install could not be confused with the first one.
  launched.clear();
  fake->fail_check("unexpected character '/' after patch version number");
  const auto answer = install();
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  EXPECT_THAT(answer->error(), ::testing::StartsWith("检查更新失败："));
  // The failure comes before the first step: no transition window, no hook, no launch.
  EXPECT_THAT(steps, IsEmpty());
  EXPECT_EQ(temp.listing().size(), 2u) << "only the first install's folder and file";
}

}  // namespace
}  // namespace zorvik::update
