// The transition window launcher: where it looks for its scripts and the command
// it forms.

#include "update/install/transition_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/temp_dir.h"
#include "update/install/install_os.h"

namespace zorvik::update {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

// Fixture that runs the launcher against a real temporary folder holding both script files, while
// the paths, process id, variables and spawn come from lambdas. Spawn records the command and
// starts no process, so a test compares the command itself.
class TransitionTest : public ::testing::Test {
 protected:
  TransitionTest() {
    // The space here and the ones in EXE show that paths travel as whole arguments: the expected
    // lists contain them without added quotes.
    resource_dir = temp.path() / "My App";
    fs::create_directories(resource_dir / "resources");
    write_file(resource_dir / "resources" / "launch-update-progress.vbs", "' launcher");
    write_file(resource_dir / "resources" / "update-progress.ps1", "# progress");
    env.resource_dir = [this]() -> util::Result<std::string> { return resource_dir.string(); };
    env.executable_path = []() -> util::Result<std::string> { return std::string(EXE); };
    env.process_id = [] { return std::uint32_t{4}; };
    env.variable = [this](std::string_view name) -> std::optional<std::string> {
      // Looked up at call time, so a test can change the map between launches. An absent name
      // gives nullopt, which is distinct from a variable set to empty text.
      const auto found = variables.find(std::string(name));
      if (found == variables.end()) return std::nullopt;
      return found->second;
    };
    env.spawn = [this](const TransitionCommand& c) -> util::Result<void> {
      spawned.push_back(c);
      return util::Ok{};
    };
  }

#ifdef _WIN32
  // The expected process name is this file name without folder and extension: "zorvik desktop".
  static constexpr const char* EXE = "C:\\My App\\zorvik desktop.exe";
#else
  static constexpr const char* EXE = "/opt/My App/zorvik desktop.exe";
#endif

  // Joined with os::join_path because the tests compare complete strings, separators included.
  std::string scripts() const { return os::join_path(resource_dir.string(), "resources"); }

  test_support::TempDir temp;
  fs::path resource_dir;
  std::map<std::string, std::string> variables;
  TransitionEnvironment env;
  std::vector<TransitionCommand> spawned;
};

TEST_F(TransitionTest, TwelveArgumentsInOrder) {
  // wscript.exe is looked for under this root, so a Windows folder on another drive must show up
  // in the program path.
  variables["SystemRoot"] = "D:\\Win";
  ASSERT_TRUE(launch_update_transition_window(env, "0.3.0").ok());
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0].program, "D:\\Win\\System32\\wscript.exe");
  EXPECT_THAT(spawned[0].args,
              ::testing::ElementsAre(os::join_path(scripts(), "launch-update-progress.vbs"),
                                     os::join_path(scripts(), "update-progress.ps1"), "-AppPath",
                                     EXE, "-AppProcessName", "zorvik desktop", "-OldAppProcessId",
                                     "4", "-Version", "0.3.0", "-TimeoutSeconds", "180"));

  // With no SystemRoot the program falls back to C:\Windows. The empty version must still hold its
  // place at index 9, between "-Version" at 8 and "-TimeoutSeconds" at 10; dropping it would shift
  // the named arguments.
  variables.clear();
  ASSERT_TRUE(launch_update_transition_window(env, "").ok());
  ASSERT_EQ(spawned.size(), 2u);
  EXPECT_EQ(spawned[1].program, "C:\\Windows\\System32\\wscript.exe");
  EXPECT_EQ(spawned[1].args[9], "");
}

TEST_F(TransitionTest, MissingScriptNamesTheScriptsFolder) {
  // The other script is still there, so one missing file is enough to refuse. The message names
  // the folder, and is therefore the same below when the whole folder is gone.
  fs::remove(resource_dir / "resources" / "update-progress.ps1");
  auto r = launch_update_transition_window(env, "0.3.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "过渡窗脚本缺失：" + scripts());

  fs::remove_all(resource_dir / "resources");
  r = launch_update_transition_window(env, "0.3.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "过渡窗脚本缺失：" + scripts());
  EXPECT_TRUE(spawned.empty());
}

TEST_F(TransitionTest, AFolderBearingTheScriptsNameCountsAsPresent) {
  // Presence means that the path exists, whatever its type: a folder in place of the script still
  // lets the launch through.
  fs::remove(resource_dir / "resources" / "launch-update-progress.vbs");
  fs::create_directory(resource_dir / "resources" / "launch-update-progress.vbs");
  EXPECT_TRUE(launch_update_transition_window(env, "0.3.0").ok());
}

TEST_F(TransitionTest, FailuresOfItsSourcesCarryTheirLeadIns) {
  // The sources are made to fail one after another. The answer is a fixed lead-in followed by the
  // source's own error text, unchanged.
  env.resource_dir = []() -> util::Result<std::string> { return util::err("unknown path"); };
  auto r = launch_update_transition_window(env, "0.3.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "找不到资源目录：unknown path");

  // Put back so that the launch gets past this step and the executable path is what fails.
  env.resource_dir = [this]() -> util::Result<std::string> { return resource_dir.string(); };
  env.executable_path = []() -> util::Result<std::string> {
    return util::err("Permission denied (os error 13)");
  };
  r = launch_update_transition_window(env, "0.3.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "拿不到自身路径：Permission denied (os error 13)");

  env.executable_path = []() -> util::Result<std::string> { return std::string(EXE); };

  env.spawn = [](const TransitionCommand&) -> util::Result<void> {
    return util::err("No such file (os error 2)");
  };
  r = launch_update_transition_window(env, "0.3.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "拉起过渡窗失败：No such file (os error 2)");
}

}  // namespace
}  // namespace zorvik::update
