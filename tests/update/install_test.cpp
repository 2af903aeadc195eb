// The install action against the stand-in service, with a recording launcher and
// a test exit: which package is installed, what is requested, what is left in the
// state, and the road prepare -> check -> install.

#include "update/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "build_settings.h"
#include "standin_process.h"
#include "support/handoff_recorder.h"
#include "support/temp_dir.h"
#include "update/check.h"
#include "update/install/transition_window.h"
#include "update/prepare.h"

namespace zorvik::update {
namespace {

using test::Exited;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

PackageBytes bytes_of(std::string_view s) {
  return std::make_shared<const util::MappedBytes>(
      util::MappedBytes::copy_of({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()})
          .value());
}

class InstallTest : public ::testing::Test, public test::HandoffRecorder {
 protected:
  static void SetUpTestSuite() {
    server_dir_ = new test_support::TempDir();
    const nlohmann::json config = {
        {"releases",
         {{{"version", "0.3.0"}, {"notes", "第三版"}, {"package_text", "MZ served 0.3.0"}},
          {{"version", "0.4.0"}, {"package_text", "MZ served 0.4.0"}},
          {{"version", "vv0.5.0"}, {"package_text", "MZ served 0.5.0"}},
          {{"version", "0.6.0/../../evil"}, {"package_text", "MZ evil"}}}},
        {"serve", "0.3.0"}};
    standin_ = new test::StandinProcess(server_dir_->path(), config);
  }
  static void TearDownTestSuite() {
    delete standin_;
    delete server_dir_;
  }

  void SetUp() override {
    ASSERT_TRUE(standin_->running()) << standin_->log();
    standin_->serve("0.3.0");
    standin_->set_faults(nlohmann::json::object());
    standin_->reset_stats();
  }

  UpdaterConfig updater_config() const {
    UpdaterConfig c =
        update::updater_config({build_settings::UPDATER_PUBLIC_KEY, InstallMode::Quiet});
    c.endpoint = standin_->endpoint();
    c.extra_ca_file = standin_->cert_path();
    return c;
  }

  std::function<util::Result<Updater>()> make_updater() const {
    return [c = updater_config()] { return build_updater(c); };
  }

  InstallContext context() {
    InstallContext c{state, make_updater(), {}, {}, {}, {}};
    c.launch_transition_window = [this](std::string_view version) -> util::Result<void> {
      steps.push_back("transition " + std::string(version));
      if (transition_error) return util::err(*transition_error);
      return util::Ok{};
    };
    c.write_error_line = [this](std::string_view line) { error_lines.emplace_back(line); };
    c.installer.process_args = {"/opt/zorvik/zorvik-desktop"};
    c.handoff.temp_dir = temp.path().string();
    record_into(c.handoff);
    return c;
  }

  // The install's answer; nullopt when it ended the "process".
  std::optional<util::Result<nlohmann::json>> install() {
    try {
      return install_update_with(context());
    } catch (const Exited&) {
      return std::nullopt;
    }
  }

  std::size_t package_requests() const {
    return standin_->stats().at("package_requests").get<std::size_t>();
  }
  std::size_t update_requests() const {
    return standin_->stats().at("update_requests").get<std::size_t>();
  }

  static test_support::TempDir* server_dir_;
  static test::StandinProcess* standin_;

  test_support::TempDir temp;
  UpdateState state;
  std::vector<std::string> error_lines;
  std::optional<std::string> transition_error;
};

test_support::TempDir* InstallTest::server_dir_ = nullptr;
test::StandinProcess* InstallTest::standin_ = nullptr;

TEST_F(InstallTest, PreparedRecordOfTheOfferedVersionIsInstalledWithoutAPackageRequest) {
  state.store(PreparedUpdate{"0.3.0", "第三版", bytes_of("MZ prepared earlier")});
  ASSERT_FALSE(install().has_value());
  EXPECT_THAT(steps, ElementsAre("transition 0.3.0", "hook", "launch", "exit 0"));
  EXPECT_EQ(installer_at_launch, "MZ prepared earlier");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_THAT(launched[0].program, ::testing::EndsWith("/Zorvik-0.3.0-installer.exe"));
  EXPECT_EQ(launched[0].parameters, "/S /UPDATE /R /ARGS");
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_EQ(update_requests(), 1u);
  EXPECT_FALSE(state.snapshot().has_value());
  EXPECT_THAT(error_lines, IsEmpty());
}

TEST_F(InstallTest, RecordOfAnotherVersionIsDroppedAndTheOfferedOneDownloaded) {
  state.store(PreparedUpdate{"0.3.0", "", bytes_of("MZ old")});
  standin_->serve("0.4.0");
  ASSERT_FALSE(install().has_value());
  EXPECT_EQ(installer_at_launch, "MZ served 0.4.0");
  EXPECT_EQ(package_requests(), 1u);
  EXPECT_THAT(steps, ElementsAre("transition 0.4.0", "hook", "launch", "exit 0"));
  EXPECT_FALSE(state.snapshot().has_value());
}

TEST_F(InstallTest, EveryOutcomeLeavesTheSlotEmpty) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string expected;  // the failure text, or the JSON answer
    bool is_error;
  };
  const std::vector<Case> cases = {
      {"no update", [] { standin_->serve(""); },
       R"({"available":false,"current":"0.2.10","target":"windows-x86_64"})", false},
      {"check fails",
       [] {
         standin_->set_faults({{"update", {{"status", 500}}}});
       },
       "检查更新失败：Could not fetch a valid release JSON from the remote", true},
      {"download fails",
       [] {
         standin_->serve("0.4.0");
         standin_->set_faults({{"package", {{"status", 404}}}});
       },
       "下载或校验失败：`Download request failed with status: 404 Not Found`", true},
      {"launch fails", [this] { launch_error = "Exec format error (os error 8)"; },
       "安装失败：Exec format error (os error 8)", true},
  };
  for (const auto& c : cases) {
    SetUp();
    launch_error.reset();
    state.store(PreparedUpdate{"0.3.0", "", bytes_of("MZ prepared")});
    c.arrange();
    const auto answer = install();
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
  EXPECT_THAT(steps, ElementsAre("transition 0.3.0", "hook", "launch", "show main"));

  // The next calls work as before: a check, then a preparation, then an install.
  const auto checked = check_update_with(state, make_updater());
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_EQ(checked->at("ready"), false);
  EXPECT_EQ(checked->at("version"), "0.3.0");
  launch_error.reset();
  steps.clear();
  ASSERT_FALSE(install().has_value());
  EXPECT_EQ(steps.back(), "exit 0");
}

TEST_F(InstallTest, TransitionWindowFailureIsOneLineOnStandardErrorAndTheInstallGoesOn) {
  test_support::TempDir resources;  // no "resources" folder in it
  auto c = context();
  c.launch_transition_window = [&](std::string_view version) {
    TransitionEnvironment env;
    env.resource_dir = [&]() -> util::Result<std::string> { return resources.path().string(); };
    env.executable_path = []() -> util::Result<std::string> {
      return std::string("/opt/zorvik/zorvik-desktop");
    };
    env.process_id = [] { return std::uint32_t{1}; };
    env.spawn = [](const TransitionCommand&) -> util::Result<void> { return util::Ok{}; };
    return launch_update_transition_window(env, version);
  };
  EXPECT_THROW(static_cast<void>(install_update_with(c)), Exited);
  EXPECT_THAT(error_lines, ElementsAre("[update] 过渡窗未启动：过渡窗脚本缺失：" +
                                       (resources.path() / "resources").string() + "\n"));
  EXPECT_THAT(steps, ElementsAre("hook", "launch", "exit 0"));
}

TEST_F(InstallTest, PrepareThenCheckThenInstallUsesThePreparedPackage) {
  std::vector<std::string> events;
  const PrepareContext prepare{
      state, make_updater(),
      [&](std::string_view event, const nlohmann::json&) { events.emplace_back(event); }};
  const auto prepared = prepare_update_with(prepare);
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  EXPECT_EQ(prepared->at("ready"), true);
  EXPECT_EQ(package_requests(), 1u);

  const auto checked = check_update_with(state, make_updater());
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_EQ(checked->at("ready"), true);
  EXPECT_EQ(checked->at("version"), "0.3.0");

  standin_->reset_stats();
  ASSERT_FALSE(install().has_value());
  EXPECT_EQ(installer_at_launch, "MZ served 0.3.0");
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_EQ(update_requests(), 1u);
  EXPECT_FALSE(state.snapshot().has_value()) << "the install took the record";
}

TEST_F(InstallTest, TheOfferedVersionReachesFilesOnlyInCanonicalForm) {
  standin_->serve("vv0.5.0");
  ASSERT_FALSE(install().has_value());
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_THAT(launched[0].program, ::testing::EndsWith("/Zorvik-0.5.0-installer.exe"));
  EXPECT_THAT(steps.front(), "transition 0.5.0");

  steps.clear();
  launched.clear();
  standin_->serve("0.6.0/../../evil");
  const auto answer = install();
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  EXPECT_THAT(answer->error(), StartsWith("检查更新失败："));
  EXPECT_THAT(steps, IsEmpty());
  EXPECT_EQ(temp.listing().size(), 2u) << "only the first install's folder and file";
}

}  // namespace
}  // namespace zorvik::update
