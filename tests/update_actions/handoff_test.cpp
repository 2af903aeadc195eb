// The install step with a recording launcher and a test exit: what lands on disk,
// the program and parameter text, the order hook -> launch -> exit, and failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/files.h"
#include "support/temp_dir.h"
#include "test_files.h"
#include "update/installer_handoff.h"
#include "update/process_launch.h"
#include "zip_fixture.h"

namespace zorvik::update {
namespace {

using test::Exited;
using test_support::read_file;

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A literal passed here ends at its first zero byte, so the packages written as literals contain
// none.
std::vector<std::uint8_t> to_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The environment's callbacks append to `steps`, so a test can compare the whole order of events
// with one list. They read members such as `launch_error` when called, so a test may set those
// after construction.
class HandoffTest : public ::testing::Test {
 protected:
  HandoffTest() {
    settings.version = "0.3.0";
    settings.process_args = {"/opt/zorvik/zorvik-desktop", "--flag", "with blank"};
    env.temp_dir = temp.path();
    env.before_exit = [this] { steps.push_back("hook"); };
    env.launch = [this](const InstallerCommand& c) -> util::Result<void> {
      steps.push_back("launch");
      launched.push_back(c);
      // What the setup program would find at its start.
      installer_at_launch = read_file(c.program);
      if (launch_error) return util::err(*launch_error);
      return util::Ok{};
    };
    // Throwing stands in for the end of the process: nothing after the exit call in the install
    // step runs, and run() turns the exception into true.
    env.exit = [this](int status) {
      steps.push_back("exit " + std::to_string(status));
      throw Exited{status};
    };
    env.after_failed_launch = [this] { steps.push_back("show main"); };
  }

  // Runs the step; true when it ended the "process".
  bool run(std::span<const std::uint8_t> package, util::Result<void>* result = nullptr) {
    try {
      // `result` is filled only when the step returns; after an exit it keeps its earlier value.
      auto r = hand_off_installer(settings, package, env);
      if (result != nullptr) *result = std::move(r);
      return false;
    } catch (const Exited&) {
      return true;
    }
  }

  // Fails the test unless exactly one entry lies in the temporary folder. The empty path avoids
  // calling front() on an empty list, since EXPECT_EQ does not stop the function.
  fs::path only_working_folder() const {
    std::vector<fs::path> folders;
    for (const auto& e : fs::directory_iterator(temp.path())) folders.push_back(e.path());
    EXPECT_EQ(folders.size(), 1u);
    return folders.empty() ? fs::path() : folders.front();
  }

  test_support::TempDir temp;
  InstallerSettings settings;
  HandoffEnvironment env;
  std::vector<std::string> steps;
  std::vector<InstallerCommand> launched;
  // Read during the launch, because after a failed start the installer file may already be
  // removed.
  std::string installer_at_launch;
  // Unset means that the launch succeeds; otherwise this text is the error it returns.
  std::optional<std::string> launch_error;
};

TEST_F(HandoffTest, NsisPackageIsWrittenThenHookThenLaunchThenExitZero) {
  const auto package = to_bytes("MZ");  // two bytes are enough to be a setup program
  ASSERT_TRUE(run(package));
  EXPECT_THAT(steps, ElementsAre("hook", "launch", "exit 0"));

  const fs::path folder = only_working_folder();
  // The folder name ends in six varying characters, so it is matched by pattern and the
  // installer's path is built from the folder found.
  EXPECT_TRUE(std::regex_match(folder.filename().string(),
                               std::regex("Zorvik-0\\.3\\.0-updater-[A-Za-z0-9]{6}")))
      << folder;
  const fs::path installer = folder / "Zorvik-0.3.0-installer.exe";
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].program, installer.string());
  // The first process argument, the program's own path, is dropped; "--flag" passes as it is and
  // "with blank" gains quotes.
  EXPECT_EQ(launched[0].parameters, "/S /UPDATE /R /ARGS --flag \"with blank\"");
  EXPECT_FALSE(launched[0].search_path);
  EXPECT_EQ(installer_at_launch, "MZ");
  EXPECT_EQ(read_file(installer), "MZ") << "the setup program keeps its file";
}

TEST_F(HandoffTest, MsiPackageGoesThroughMsiexec) {
  // The package kind is told by the leading bytes. The blank before "msi" also ends the last hex
  // escape.
  const auto package = to_bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi body");
  // The path to msiexec is built from this root, so the launch does not depend on a search path.
  env.system_root = "C:\\Windows";
  settings.process_args = {"/opt/zorvik/zorvik-desktop"};
  ASSERT_TRUE(run(package));
  const fs::path installer = only_working_folder() / "Zorvik-0.3.0-installer.msi";
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].program, "C:\\Windows\\System32\\msiexec.exe");
  // With only the program's path in `process_args` nothing is left to pass on, yet LAUNCHAPPARGS
  // is still written, with empty quotes.
  EXPECT_EQ(launched[0].parameters,
            "/i \"" + installer.string() +
                "\" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  EXPECT_TRUE(fs::exists(installer));
}

// The archive's own file name, blank included, is what gets launched; no "Zorvik-0.3.0-installer"
// file is involved. The other entries are extracted next to it with their folders.
TEST_F(HandoffTest, ZipPackageIsExtractedAndItsTopLevelSetupProgramStarted) {
  const auto package = test::make_zip(
      {{"docs/", ""}, {"docs/readme.txt", "read me"}, {"Zorvik Setup.exe", "MZ from zip"}});
  ASSERT_TRUE(run(package));
  const fs::path folder = only_working_folder();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].program, (folder / "Zorvik Setup.exe").string());
  EXPECT_EQ(read_file(folder / "docs" / "readme.txt"), "read me");
  EXPECT_EQ(installer_at_launch, "MZ from zip");
}

// Three near misses: a setup program in a subfolder, an upper-case extension, and no setup program
// at all. The search comes after extraction, so files remain on disk although the step fails. Each
// case has its own temporary folder, because the leftovers of one would hide an empty result in
// the next.
TEST_F(HandoffTest, ZipWithoutTopLevelSetupProgramFailsAndKeepsWhatWasExtracted) {
  for (const auto& entries : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"sub/setup.exe", "MZ"}}, {{"SETUP.EXE", "MZ"}}, {{"readme.txt", "x"}}}) {
    test_support::TempDir t;
    env.temp_dir = t.path();
    util::Result<void> result;
    ASSERT_FALSE(run(test::make_zip(entries), &result));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "binary for the current target not found in the archive");
    EXPECT_FALSE(t.listing().empty());
  }
  EXPECT_THAT(steps, IsEmpty()) << "no hook before the setup program is on disk";
}

// The names cover climbing with "..", absolute paths, a drive letter, and the same tricks with
// backslashes, which must be refused on systems where a backslash is an ordinary character too.
TEST_F(HandoffTest, HostileZipEntriesRefuseTheArchiveAndWriteNothing) {
  const std::vector<std::string> hostile = {"../evil.exe",  "/tmp/evil.exe", "a/../../evil.exe",
                                            "..\\evil.exe", "C:\\evil.exe",  "a\\..\\..\\evil.exe",
                                            "\\evil.exe"};
  for (const auto& name : hostile) {
    test_support::TempDir outer;
    const fs::path temp_dir = outer.path() / "tmp";
    fs::create_directories(temp_dir);
    env.temp_dir = temp_dir;
    util::Result<void> result;
    // The harmless entry comes first: finding it absent afterwards shows that one bad name stops
    // the archive before anything is extracted.
    ASSERT_FALSE(run(test::make_zip({{"ok.exe", "MZ"}, {name, "MZ evil"}}), &result)) << name;
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), StartsWith("invalid Zip archive: ")) << name;
    // Only the (empty) working folder exists; nothing beside or inside it.
    const auto listing = outer.listing();
    // The two entries are "tmp" and the working folder below it. filename() strips the "tmp/" part
    // so that the folder can be looked up under `temp_dir`.
    ASSERT_EQ(listing.size(), 2u) << name;
    EXPECT_EQ(listing[0], "tmp");
    EXPECT_TRUE(fs::is_empty(temp_dir / fs::path(listing[1]).filename()));
  }
  // An absolute entry would land outside `outer`, where the listing cannot show it.
  EXPECT_FALSE(fs::exists("/tmp/evil.exe"));
  EXPECT_THAT(launched, IsEmpty());
}

// The first four bytes are enough to be taken for a Zip archive, so the error comes from reading
// the archive and not from the check of the kind.
TEST_F(HandoffTest, UnreadableZipReportsTheReader) {
  util::Result<void> result;
  ASSERT_FALSE(run(to_bytes("PK\x03\x04 not really an archive"), &result));
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), StartsWith("invalid Zip archive: "));
}

// Covers empty input, signatures one byte short, a differing fourth byte, and a foreign program.
// "ELF" is a separate literal because its E would otherwise be read as part of the hex escape. The
// kind is checked before the working folder is made, hence the empty listing.
TEST_F(HandoffTest, UnknownKindWritesNothingAndRunsNoHook) {
  for (const auto& package :
       {std::string(), std::string("P"), std::string("PK\x03"), std::string("PK\x03\x06 other"),
        std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A"),
        std::string("\x7F"
                    "ELF")}) {
    util::Result<void> result;
    ASSERT_FALSE(run(to_bytes(package), &result));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "invalid updater binary format");
  }
  EXPECT_THAT(temp.listing(), IsEmpty());
  EXPECT_THAT(steps, IsEmpty());
}

// The version becomes part of folder and file names, so it is checked before anything is created.
// The cases include a path, a leading "v", a leading zero, a missing third number, blanks, a quote
// and a non-ASCII character.
TEST_F(HandoffTest, VersionThatIsNotCanonicalNeverNamesAFile) {
  for (const std::string version : {"0.3.0/../../evil", "v0.3.0", "01.2.3", "0.3.0 ", "0.3", "",
                                    "0.3.0-a b", "0.3.0\"", "0.3.0-中"}) {
    settings.version = version;
    util::Result<void> result;
    ASSERT_FALSE(run(to_bytes("MZ"), &result)) << version;
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "invalid update version text");
  }
  EXPECT_THAT(temp.listing(), IsEmpty());
  EXPECT_THAT(launched, IsEmpty());
  // Pre-release and build parts are still accepted, so the check does not simply refuse everything
  // beyond three numbers.
  settings.version = "1.0.0-beta.2+build.7";
  EXPECT_TRUE(run(to_bytes("MZ")));
}

// The hook has already run when the launch fails, so the step has to call `after_failed_launch`
// before it returns the launcher's error.
TEST_F(HandoffTest, FailedStartRemovesTheInstallerKeepsTheFolderAndShowsTheWindowAgain) {
  launch_error = "No such file or directory (os error 2)";
  util::Result<void> result;
  ASSERT_FALSE(run(to_bytes("MZ installer"), &result));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  EXPECT_THAT(steps, ElementsAre("hook", "launch", "show main"));
  const fs::path folder = only_working_folder();
  EXPECT_TRUE(fs::is_empty(folder));
}

// Unlike an installer the step wrote itself, an extracted one stays after a failed start.
TEST_F(HandoffTest, FailedStartOfAnExtractedProgramLeavesTheExtractedFiles) {
  launch_error = "Permission denied (os error 13)";
  util::Result<void> result;
  ASSERT_FALSE(run(test::make_zip({{"setup.msi", "msi"}}), &result));
  EXPECT_EQ(result.error(), "Permission denied (os error 13)");
  EXPECT_TRUE(fs::exists(only_working_folder() / "setup.msi"));
}

TEST_F(HandoffTest, TheRealLauncherReportsTheSystemsError) {
  // A Windows setup program cannot start here: the system says why.
  env.launch = [](const InstallerCommand& c) {
    return spawn_detached(c.program, {c.parameters}, c.search_path);
  };
  util::Result<void> result;
  ASSERT_FALSE(run(to_bytes("MZ not an executable here"), &result));
  ASSERT_FALSE(result.ok());
  // Compared through os_error_text, so the expected text follows the system's own wording for
  // ENOEXEC.
  EXPECT_EQ(result.error(), os_error_text(ENOEXEC));
  EXPECT_TRUE(fs::is_empty(only_working_folder()));

  settings.process_args = {"prog"};
  // A bare name with the search flag set is looked up on the PATH; this expects no msiexec.exe
  // there.
  const auto missing = spawn_detached("msiexec.exe", {"/i"}, true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// The parent folder does not exist and is not created on the way. The error names the full path of
// the working folder that was attempted, random ending included.
TEST_F(HandoffTest, FolderThatCannotBeMadeIsReportedWithItsPath) {
  env.temp_dir = temp.path() / "missing";
  util::Result<void> result;
  ASSERT_FALSE(run(to_bytes("MZ"), &result));
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(std::regex_match(
      result.error(), std::regex("No such file or directory \\(os error 2\\) at path \".*/missing/"
                                 "Zorvik-0\\.3\\.0-updater-[A-Za-z0-9]{6}\"")))
      << result.error();
}

}  // namespace
}  // namespace zorvik::update
