// The transition window launcher: where it looks for its scripts, the command it
// forms, and a real start of a stand-in script host.

#include "update/transition_window.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "support/files.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zorvik::update {
namespace {

using test_support::read_file;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Passing perms replaces whatever mode the file was created with, so a script meant to run needs
// an execute bit here; the default gives the owner read and write only.
void write_file(const fs::path& p, const std::string& content,
                fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before its mode changes and before anyone runs or reads it.
  std::ofstream(p, std::ios::binary) << content;
  fs::permissions(p, perms);
}

// Gives each test a resource folder holding both scripts and a set of fake sources around the
// launcher. The fake spawn only records the command, so a test can inspect what would have been
// started. The folder and the executable both have a space in their paths, which must reach the
// arguments unsplit.
class TransitionTest : public ::testing::Test {
 protected:
  TransitionTest() {
    resource_dir = temp.path() / "My App";
    fs::create_directories(resource_dir / "resources");
    write_file(resource_dir / "resources" / "launch-update-progress.vbs", "' launcher");
    write_file(resource_dir / "resources" / "update-progress.ps1", "# progress");
    // Reads resource_dir when called, not when set, so it follows later changes to the member.
    env.resource_dir = [this]() -> util::Result<std::string> { return resource_dir.string(); };
    env.executable_path = []() -> util::Result<std::string> {
      return std::string("/opt/My App/zorvik desktop.exe");
    };
    env.process_id = [] { return std::uint32_t{4}; };
    // No SystemRoot by default; a test that cares about the host's path sets its own.
    set_environment({"PATH=/usr/bin"});
    env.spawn = [this](const TransitionCommand& c) -> util::Result<void> {
      spawned.push_back(c);
      return util::Ok{};
    };
  }

  // Builds the null-terminated array of "NAME=value" pointers that a process start takes. The
  // pointers lead into environment_strings, so the strings must stay untouched while env is in
  // use; a new set of values goes through here again.
  void set_environment(std::vector<std::string> values) {
    environment_strings = std::move(values);
    environment.clear();
    for (auto& v : environment_strings) environment.push_back(v.data());
    environment.push_back(nullptr);
    // Taken after the last push_back, because growth may move the array and leave an earlier
    // pointer dangling.
    env.environment = environment.data();
  }

  std::string scripts() const { return (resource_dir / "resources").string(); }

  test_support::TempDir temp;
  fs::path resource_dir;
  std::vector<std::string> environment_strings;
  std::vector<char*> environment;
  TransitionEnvironment env;
  std::vector<TransitionCommand> spawned;
};

// Twelve is two script paths plus five pairs of option and value. The process name is the
// executable's file name without its extension: "zorvik desktop.exe" gives "zorvik desktop".
TEST_F(TransitionTest, TwelveArgumentsInOrder) {
  // The host's path is built from SystemRoot with backslashes, while the script paths keep this
  // system's slashes.
  set_environment({"SystemRoot=D:\\Win"});
  ASSERT_TRUE(launch_update_transition_window(env, "0.3.0").ok());
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0].program, "D:\\Win\\System32\\wscript.exe");
  EXPECT_THAT(spawned[0].args,
              ::testing::ElementsAre(
                  scripts() + "/launch-update-progress.vbs", scripts() + "/update-progress.ps1",
                  "-AppPath", "/opt/My App/zorvik desktop.exe", "-AppProcessName", "zorvik desktop",
                  "-OldAppProcessId", "4", "-Version", "0.3.0", "-TimeoutSeconds", "180"));
}

// One script gone and the whole folder gone give the same error: it names the folder, not the
// file. Both are found before anything is spawned.
TEST_F(TransitionTest, MissingScriptNamesTheScriptsFolder) {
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

// Only existence is checked, not the kind of entry, so a directory passes and the launch goes
// ahead.
TEST_F(TransitionTest, AFolderBearingTheScriptsNameCountsAsPresent) {
  fs::remove(resource_dir / "resources" / "launch-update-progress.vbs");
  fs::create_directory(resource_dir / "resources" / "launch-update-progress.vbs");
  EXPECT_TRUE(launch_update_transition_window(env, "0.3.0").ok());
}

// Breaks one source at a time and expects its error text unchanged behind a lead-in that tells
// which step failed.
TEST_F(TransitionTest, FailuresOfItsSourcesCarryTheirLeadIns) {
  env.resource_dir = []() -> util::Result<std::string> { return util::err("unknown path"); };
  auto r = launch_update_transition_window(env, "0.3.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "找不到资源目录：unknown path");

  // The folder lookup works again here, so that the executable path is the only thing left to
  // fail.
  env.resource_dir = [this]() -> util::Result<std::string> { return resource_dir.string(); };
  env.executable_path = []() -> util::Result<std::string> {
    return util::err("Permission denied (os error 13)");
  };
  r = launch_update_transition_window(env, "0.3.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "拿不到自身路径：Permission denied (os error 13)");

  env.executable_path = []() -> util::Result<std::string> {
    return std::string("/opt/z/zorvik-desktop");
  };
  env.spawn = [](const TransitionCommand&) -> util::Result<void> {
    return util::err("No such file (os error 2)");
  };
  r = launch_update_transition_window(env, "0.3.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "拉起过渡窗失败：No such file (os error 2)");
}

// The real start: posix_spawn of a stand-in script host that records what it got.
class RealTransitionTest : public TransitionTest {
 protected:
  // Replaces the fakes with the real environment, keeping only the resource folder and the
  // variables under the test's control.
  RealTransitionTest() {
    // SystemRoot "<dir>/root" makes the host "<dir>/root\System32\wscript.exe": on
    // this system, a file in <dir> whose name holds the backslashes.
    host = temp.path() / "root\\System32\\wscript.exe";
    write_file(host,
               "#!/bin/sh\n"
               "dir=\"$(dirname \"$0\")\"\n"
               "fd=\"$(cat \"$dir/fd-to-check\")\"\n"
               "if [ -e \"/proc/$$/fd/$fd\" ]; then echo open > \"$dir/fd.out\"; else echo closed "
               "> \"$dir/fd.out\"; fi\n"
               "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$dir/args.tmp\"\n"
               "mv \"$dir/args.tmp\" \"$dir/args.out\"\n"
               "read line < \"$dir/release\"\n"
               "touch \"$dir/done\"\n",
               fs::perms::owner_all);
    // The host stays until the test releases it: a launch that waited for it
    // would still be waiting.
    if (::mkfifo((temp.path() / "release").c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
    set_environment({"PATH=/usr/bin:/bin", "SystemRoot=" + (temp.path() / "root").string()});
    // This overwrites all of env, including the recording spawn and the variables set just above,
    // so the folder and the environment pointer have to be put back afterwards.
    env = TransitionEnvironment::of(platform::AppHandle{});
    env.resource_dir = [this]() -> util::Result<std::string> { return resource_dir.string(); };
    env.environment = environment.data();
  }

  // The host runs in a process of its own, so its files turn up some time after the launch has
  // returned.
  bool wait_for(const fs::path& p) {
    return test_support::poll_until([&] { return fs::exists(p); });
  }

  // Lets the host, blocked on its release pipe, finish. Opening the pipe waits
  // until the host has opened its end.
  void release_host() {
    const int fd = ::open((temp.path() / "release").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The newline completes the script's "read line"; without it the read would end only when the
    // pipe closes.
    ASSERT_EQ(::write(fd, "\n", 1), 1);
    ::close(fd);
  }

  fs::path host;
};

// The launch runs on a second thread, so one that wrongly waits for the host shows up as a timeout
// instead of hanging the test.
TEST_F(RealTransitionTest, TheHostGetsTheTwelveArgumentsIntactAndOnlyStandardDescriptors) {
  // A descriptor without close-on-exec must still stay behind.
  const int leaky = ::open("/dev/null", O_RDONLY);
  // Numbers 0 to 2 are the standard descriptors, which the host is meant to have, so the check
  // says something only from 3 up.
  ASSERT_GE(leaky, 3);
  // Must exist before the launch, since the host reads it as one of its first steps.
  write_file(temp.path() / "fd-to-check", std::to_string(leaky));

  // Spaces, both kinds of quote, a backslash and a dollar sign: a shell in between would split or
  // rewrite these.
  const std::string version = "1.0.0 \"beta\" 'x' \\ $HOME";
  auto launch =
      std::async(std::launch::async, [&] { return launch_update_transition_window(env, version); });
  const bool returned = launch.wait_for(test_support::HANG_LIMIT) == std::future_status::ready;
  // A launch stuck on the host can end only once the host does; without this release the get()
  // below would block forever.
  if (!returned) release_host();
  const auto r = launch.get();
  ::close(leaky);
  ASSERT_TRUE(returned) << "the launch waited for the window";
  ASSERT_TRUE(r.ok()) << r.error();
  // The host is still held at its pipe, so the launch came back while the window was running.
  EXPECT_FALSE(fs::exists(temp.path() / "done"));

  ASSERT_TRUE(wait_for(temp.path() / "args.out"));
  const std::string raw = read_file(temp.path() / "args.out");
  std::vector<std::string> args;
  std::string current;
  // Each NUL closes one argument, so an empty argument would still be counted.
  for (const char c : raw) {
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // readlink adds no terminator; the zeroed buffer and the one byte held back supply it.
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string exe = self;
  const std::string name = fs::path(exe).stem().string();
  EXPECT_THAT(args, ::testing::ElementsAre(scripts() + "/launch-update-progress.vbs",
                                           scripts() + "/update-progress.ps1", "-AppPath", exe,
                                           "-AppProcessName", name, "-OldAppProcessId",
                                           std::to_string(::getpid()), "-Version", version,
                                           "-TimeoutSeconds", "180"));
  // No wait needed: the host writes this file before args.out, which has already been seen.
  EXPECT_EQ(read_file(temp.path() / "fd.out"), "closed\n");
  release_host();
  EXPECT_TRUE(wait_for(temp.path() / "done"));
}

TEST_F(RealTransitionTest, AMissingHostFailsWithTheSystemsText) {
  set_environment({"PATH=/usr/bin:/bin"});  // C:\Windows\System32\wscript.exe does not exist here
  env.environment = environment.data();
  const auto r = launch_update_transition_window(env, "0.3.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "拉起过渡窗失败：No such file or directory (os error 2)");

  // The explicit length 6 keeps the NUL inside the string; as a C string it would reach the host
  // cut to "0.3". The host is still absent, so getting this text shows that the NUL is caught
  // before the start is tried.
  const auto nul = launch_update_transition_window(env, std::string("0.3\0.0", 6));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "拉起过渡窗失败：nul byte found in provided data");
}

}  // namespace
}  // namespace zorvik::update
