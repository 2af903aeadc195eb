// The stand-ins' real starts on this system: a recording script host found through
// "SystemRoot", and the shell start of a setup program that cannot run here.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"
#include "update/install/install_os.h"
#include "update/install/installer_handoff.h"
#include "update/install/transition_window.h"

namespace zorvik::update {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The stream is a temporary and closes at the end of its statement, so the content is on disk and
// the file no longer open for writing when its permissions are set and it is run as a script.
void write_file(const fs::path& p, const std::string& content, fs::perms perms) {
  std::ofstream(p, std::ios::binary) << content;
  fs::permissions(p, perms);
}

// Everything written into the FIFO until its writer closes it, or none after `limit`.
std::optional<std::string> read_fifo(const fs::path& path, std::chrono::seconds limit) {
  // Without O_NONBLOCK the open itself would wait for a writer, and a host that never started
  // would hang the test beyond its limit.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  // On a FIFO without a writer, read gives 0 both before the first writer comes and after the last
  // one has closed. Only after some data has arrived does 0 mean the end.
  bool writer_seen = false;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the time left is worked out
    // anew, so repeated wakeups cannot stretch the limit.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
      writer_seen = true;
    } else if (n == 0 && writer_seen) {
      ::close(fd);
      return data;
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return std::nullopt;
}

// Every part ends in a NUL, and the last one adds no empty part behind it, while an empty argument
// in the middle is kept: "a", "", "b" written with their NULs come back as three parts.
std::vector<std::string> split_nul(const std::string& raw) {
  std::vector<std::string> parts;
  std::istringstream in(raw);
  for (std::string part; std::getline(in, part, '\0');) parts.push_back(part);
  return parts;
}

class PosixTransitionTest : public ::testing::Test {
 protected:
  PosixTransitionTest() {
    // The blank in the folder's name makes both script paths arguments that would break in two if
    // they were not passed intact.
    resource_dir = temp.path() / "My App";
    fs::create_directories(resource_dir / "resources");
    const auto plain = fs::perms::owner_read | fs::perms::owner_write;
    write_file(resource_dir / "resources" / "launch-update-progress.vbs", "' launcher", plain);
    write_file(resource_dir / "resources" / "update-progress.ps1", "# progress", plain);
    // SystemRoot "<dir>/root" makes the host "<dir>/root\System32\wscript.exe": on
    // this system, a file in <dir> whose name holds the backslashes. It reports
    // whether a descriptor leaked and its arguments, then waits to be released.
    write_file(temp.path() / "root\\System32\\wscript.exe",
               "#!/bin/sh\n"
               "dir=\"$(dirname \"$0\")\"\n"
               "fd=\"$(cat \"$dir/fd-to-check\")\"\n"
               "if [ -e \"/proc/$$/fd/$fd\" ]; then state=open; else state=closed; fi\n"
               "{ printf '%s\\0' \"$state\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; }"
               " > \"$dir/args.fifo\"\n"
               "cat \"$dir/release.fifo\" > /dev/null\n",
               fs::perms::owner_all);
    // Both FIFOs must exist before the launch. The script's redirection into args.fifo waits until
    // the test opens it for reading, so the report cannot be missed however late the test looks.
    EXPECT_EQ(::mkfifo((temp.path() / "args.fifo").c_str(), 0600), 0);
    EXPECT_EQ(::mkfifo((temp.path() / "release.fifo").c_str(), 0600), 0);
    // The start itself stays the system's real one; only the resource folder and the variables are
    // replaced. The lambdas read the fixture's members when called, so a test can still change
    // system_root after this point.
    env = TransitionEnvironment::system();
    env.resource_dir = [this]() -> util::Result<std::string> { return resource_dir.string(); };
    env.variable = [this](std::string_view name) -> std::optional<std::string> {
      if (name != "SystemRoot" || !system_root) return std::nullopt;
      return system_root;
    };
  }

  std::string scripts() const { return (resource_dir / "resources").string(); }

  test_support::TempDir temp;
  fs::path resource_dir;
  // This initializer uses temp, so temp must stay declared above it: members are initialized in
  // the order of their declaration.
  std::optional<std::string> system_root = (temp.path() / "root").string();
  TransitionEnvironment env;
};

TEST_F(PosixTransitionTest, TheHostGetsTheTwelveArgumentsIntactAndOnlyStandardDescriptors) {
  // A descriptor without close-on-exec must still stay behind.
  const int leaky = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are the standard ones that the host is meant to have. Opening takes the
  // lowest free number, so a value below 3 would make the leak check meaningless.
  ASSERT_GE(leaky, 3);
  // Written before the launch, because the script reads this number first and then looks for it
  // among its own descriptors.
  std::ofstream(temp.path() / "fd-to-check") << leaky;

  // Quotes, a backslash, blanks and $HOME would each be changed by a shell or a careless split, so
  // this text arrives whole only when it is passed as one argument.
  const std::string version = "1.0.0 \"beta\" 'x' \\ $HOME";
  const auto r = launch_update_transition_window(env, version);
  ::close(leaky);
  ASSERT_TRUE(r.ok()) << r.error();

  // The host now waits on the release FIFO: the launch returned without waiting for it.
  const auto raw = read_fifo(temp.path() / "args.fifo", std::chrono::seconds(60));
  ASSERT_TRUE(raw.has_value()) << "the script host never reported";
  const auto exe = os::executable_path();
  ASSERT_TRUE(exe.ok());
  // The first part is the script's finding about the descriptor, and the twelve arguments follow.
  // The program path and process id are those of the running test, which acts as the old
  // application here.
  EXPECT_THAT(split_nul(*raw), ElementsAre("closed", scripts() + "/launch-update-progress.vbs",
                                           scripts() + "/update-progress.ps1", "-AppPath", *exe,
                                           "-AppProcessName", fs::path(*exe).stem().string(),
                                           "-OldAppProcessId", std::to_string(::getpid()),
                                           "-Version", version, "-TimeoutSeconds", "180"));
  // Let it end: it is reading the release FIFO by now.
  const int release = ::open((temp.path() / "release.fifo").c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(release, 0);
  // Closing the only writer gives the script's cat its end of file, and the script then finishes.
  if (release >= 0) ::close(release);
}

TEST_F(PosixTransitionTest, AMissingHostOrANulFailsTheStartWithItsText) {
  system_root.reset();  // C:\Windows\System32\wscript.exe does not exist here
  const auto r = launch_update_transition_window(env, "0.3.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "拉起过渡窗失败：No such file or directory (os error 2)");

  // The length 6 keeps the NUL inside the version. The host is still missing at this point, yet
  // the NUL is what gets reported, so the arguments are examined before the start is tried.
  const auto nul = launch_update_transition_window(env, std::string("0.3\0.0", 6));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "拉起过渡窗失败：nul byte found in provided data");
}

TEST(PosixShellStart, ASetupProgramThatCannotRunHereIsReportedAndRemoved) {
  test_support::TempDir temp;
  InstallerSettings settings;
  settings.version = "0.3.0";
  settings.process_args = {"prog"};
  // The real system environment is used, including its shell start. Only the folder and the exit
  // are replaced, so that nothing is left behind and a wrongly successful start fails the test
  // instead of ending it.
  HandoffEnvironment env = system_handoff_environment();
  env.temp_dir = temp.path().string();
  env.exit = [](int) { ADD_FAILURE() << "a Windows program started here"; };
  const std::string package = "MZ not an executable here";
  // The two letters "MZ" carry the package through the kind check, and the system then refuses to
  // run the file. That refusal must come back as the error.
  EXPECT_EQ(
      hand_off_installer(settings, std::vector<std::uint8_t>(package.begin(), package.end()), env),
      os::error_text(ENOEXEC));
  const auto listing = temp.listing();
  ASSERT_EQ(listing.size(), 1u) << "the working folder stays, the installer goes";

  // A name without a folder that the system cannot find is reported as a missing file.
  const auto missing = os::shell_execute("msiexec.exe", "/i");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(PosixEnvironment, NamesMatchAsWindowsMatchesThem) {
  ::unsetenv("ZORVIK_TEST_ROOT");
  ::setenv("zorvik_test_root", "lower", 1);
  // Only the lower-case variable exists here, and it answers for the upper-case name. Once both
  // exist, the exact spelling must win, as the next check shows.
  EXPECT_EQ(os::environment_variable("ZORVIK_TEST_ROOT"), "lower");
  ::setenv("ZORVIK_TEST_ROOT", "exact", 1);
  EXPECT_EQ(os::environment_variable("ZORVIK_TEST_ROOT"), "exact");
  ::setenv("ZORVIK_TEST_ROOT", "", 1);
  EXPECT_EQ(os::environment_variable("ZORVIK_TEST_ROOT"), "") << "an empty value is a value";
  ::unsetenv("ZORVIK_TEST_ROOT");
  ::unsetenv("zorvik_test_root");
  // Both spellings have to be gone before the answer is none, since either one alone would satisfy
  // the lookup.
  EXPECT_EQ(os::environment_variable("ZORVIK_TEST_ROOT"), std::nullopt);
}

}  // namespace
}  // namespace zorvik::update
