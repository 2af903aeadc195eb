// The install step with a recording launcher and a test exit: what lands on disk,
// the program and parameter text, the order hook -> launch -> exit, and failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "support/files.h"
#include "support/handoff_recorder.h"
#include "support/temp_dir.h"
#include "update/install/install_os.h"
#include "update/install/installer_handoff.h"
#include "zip_fixture.h"

namespace zorvik::update {
namespace {

using test::Exited;
using test_support::read_file;

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

#ifdef _WIN32
// A constant rather than #ifdef at each use, so both choices are compiled on every system. It
// selects the error numbers and the path separator expected below.
constexpr bool OS_IS_WINDOWS = true;
#else
constexpr bool OS_IS_WINDOWS = false;
#endif

// A view made from a literal ends at its first NUL, so package literals passed here must not
// contain one.
std::vector<std::uint8_t> to_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The current folder for the scope, the one before restored at its end.
class CurrentFolder {
 public:
  // before_ is read in the initializer list, ahead of the change in the body. The current folder
  // belongs to the whole process, so a test that kept it changed would affect the ones after it.
  explicit CurrentFolder(const fs::path& folder) : before_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~CurrentFolder() {
    std::error_code ec;
    // The error_code form is used because an exception leaving a destructor would end the whole
    // test program.
    fs::current_path(before_, ec);
  }
  // A copy would restore the folder a second time, when its own scope ends.
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  fs::path before_;
};

// The recorder is a base class, so tests read steps and launched and set launch_error directly. It
// is constructed before the members, and the constructor body then connects it to env, so each
// test starts with its own folder and empty records.
class HandoffTest : public ::testing::Test, public test::HandoffRecorder {
 protected:
  HandoffTest() {
    settings.version = "0.3.0";
    // The first entry is the program itself and is not passed on. Only "--flag" and "with blank"
    // reach the setup program's parameters.
    settings.process_args = {"/opt/zorvik/zorvik-desktop", "--flag", "with blank"};
    env.temp_dir = temp.path().string();
    record_into(env);
  }

  // Runs the step: its error, or none when it ended the "process".
  std::optional<std::string> run(std::span<const std::uint8_t> package) {
    // The test exit throws Exited, which leaves hand_off_installer at the point where a real
    // process would end. None therefore means "reached the exit", and a text means the step
    // returned to its caller.
    try {
      return hand_off_installer(settings, package, env);
    } catch (const Exited&) {
      return std::nullopt;
    }
  }

  fs::path only_working_folder() const { return only_working_folder(temp); }
  static fs::path only_working_folder(const test_support::TempDir& dir) {
    std::vector<fs::path> folders;
    for (const auto& e : fs::directory_iterator(dir.path())) folders.push_back(e.path());
    // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. The
    // walk has no defined order, so the first folder is meaningful only when it is the sole one.
    EXPECT_EQ(folders.size(), 1u);
    return folders.empty() ? fs::path() : folders.front();
  }

  test_support::TempDir temp;
  InstallerSettings settings;
  HandoffEnvironment env;
};

TEST_F(HandoffTest, NsisPackageIsWrittenThenHookThenLaunchThenExitZero) {
  const auto package = to_bytes("MZ");  // two bytes are enough to be a setup program
  ASSERT_EQ(run(package), std::nullopt);
  // The order is the rule under test: the hook has to finish before anything starts, and the exit
  // comes last because nothing can run after it.
  EXPECT_THAT(steps, ElementsAre("hook", "launch", "exit 0"));

  const fs::path folder = only_working_folder();
  // The folder name ends in six characters that differ from run to run, so it is matched by a
  // pattern and the real name is read back from the disk.
  EXPECT_TRUE(std::regex_match(folder.filename().string(),
                               std::regex("Zorvik-0\\.3\\.0-updater-[A-Za-z0-9]{6}")))
      << folder;
  const fs::path installer = folder / "Zorvik-0.3.0-installer.exe";
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].program, installer.string());
  // Traced: quiet is the default mode and gives /S, then come /UPDATE, /R and /ARGS, then the
  // program's own arguments. "--flag" needs no quotes, "with blank" does.
  EXPECT_EQ(launched[0].parameters, "/S /UPDATE /R /ARGS --flag \"with blank\"");
  // This is the file's content at the moment of the launch, so it shows that the installer was
  // completely written before it was started. The line after it checks that the file is still
  // there once the step has ended.
  EXPECT_EQ(installer_at_launch, "MZ");
  EXPECT_EQ(read_file(installer), "MZ") << "the setup program keeps its file";
}

TEST_F(HandoffTest, MsiPackageGoesThroughMsiexec) {
  // These eight leading bytes alone make the package an MSI; the text behind them is never a real
  // database.
  const auto package = to_bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi body");
  env.system_root = "C:\\Windows";
  settings.process_args = {"/opt/zorvik/zorvik-desktop"};
  ASSERT_EQ(run(package), std::nullopt);
  const fs::path installer = only_working_folder() / "Zorvik-0.3.0-installer.msi";
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].program, "C:\\Windows\\System32\\msiexec.exe");
  // The package is only a parameter here, since msiexec is the program. LAUNCHAPPARGS is empty
  // because process_args holds nothing after the program's name.
  EXPECT_EQ(launched[0].parameters,
            "/i \"" + installer.string() +
                "\" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  EXPECT_TRUE(fs::exists(installer));
}

TEST_F(HandoffTest, ZipPackageIsExtractedAndItsTopLevelSetupProgramStarted) {
  // "docs/" is a folder entry without content. The setup program keeps its name from the archive
  // and runs from the working folder itself, with no "Zorvik-0.3.0-installer" file involved.
  const auto package = test::make_zip(
      {{"docs/", ""}, {"docs/readme.txt", "read me"}, {"Zorvik Setup.exe", "MZ from zip"}});
  ASSERT_EQ(run(package), std::nullopt);
  const fs::path folder = only_working_folder();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].program, (folder / "Zorvik Setup.exe").string());
  EXPECT_EQ(read_file(folder / "docs" / "readme.txt"), "read me");
  EXPECT_EQ(installer_at_launch, "MZ from zip");
}

TEST_F(HandoffTest, TheSetupProgramIsChosenByWhatFollowsTheLastDot) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string started;  // empty: none qualifies
  };
  // The ending must be exactly "exe" or "msi" in lower case, after the last dot. A name that is
  // nothing but ".exe" counts, though std::filesystem would say it has no extension; "exe" without
  // a dot and "setup.exe.txt" do not.
  const std::vector<Case> cases = {
      {{{"readme.txt", "x"}, {".exe", "MZ dot"}}, ".exe"},
      {{{".msi", "msi dot"}}, ".msi"},
      {{{".EXE", "MZ"}, {"x.Msi", "msi"}}, ""},
      {{{"setup.tar.exe", "MZ"}}, "setup.tar.exe"},
      {{{"setup.exe.txt", "x"}, {"exe", "MZ"}}, ""},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, because only_working_folder expects exactly one entry, and
    // launched is cleared so that its size counts this case alone.
    test_support::TempDir t;
    env.temp_dir = t.path().string();
    launched.clear();
    const auto error = run(test::make_zip(c.entries));
    if (c.started.empty()) {
      EXPECT_EQ(error, "binary for the current target not found in the archive");
      continue;
    }
    ASSERT_EQ(error, std::nullopt) << c.started;
    ASSERT_EQ(launched.size(), 1u);
    // An MSI package is the parameter text's, a setup program is the program itself.
    const std::string started =
        c.started.ends_with(".msi") ? launched[0].parameters : launched[0].program;
    // A substring match serves both kinds: for a setup program the path is the whole text, for an
    // MSI it sits between quotes among other parameters.
    EXPECT_THAT(started,
                ::testing::HasSubstr(os::join_path(only_working_folder(t).string(), c.started)));
  }
}

// The death test runs its block in a child process, so redirecting standard output and replacing
// env.exit do not touch other tests. Status 3 means the redirection failed and 4 means the
// hand-off returned; only 0, passed through env.exit, is accepted.
TEST_F(HandoffTest, StandardOutputIsFlushedBeforeTheProcessEnds) {
  // Standard output goes to the death test's captured error stream, fully buffered,
  // and the exit flushes nothing: only the hand-off's own flush brings the text out.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        if (::dup2(::fileno(stderr), ::fileno(stdout)) < 0) std::_Exit(3);
        std::setvbuf(stdout, nullptr, _IOFBF, 4096);
        std::fputs("written before the hand-off", stdout);
        env.exit = [](int status) { std::_Exit(status); };
        (void)hand_off_installer(settings, to_bytes("MZ"), env);
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0), "written before the hand-off");
}

TEST_F(HandoffTest, ZipWithoutTopLevelSetupProgramFailsAndKeepsWhatWasExtracted) {
  // Three ways to have no candidate: a setup program in a subfolder only, an ending in capitals,
  // and no program at all. In each case the text is the same and the extracted files stay.
  for (const auto& entries : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"sub/setup.exe", "MZ"}}, {{"SETUP.EXE", "MZ"}}, {{"readme.txt", "x"}}}) {
    test_support::TempDir t;
    env.temp_dir = t.path().string();
    EXPECT_EQ(run(test::make_zip(entries)),
              "binary for the current target not found in the archive");
    EXPECT_FALSE(t.listing().empty());
  }
  EXPECT_THAT(steps, IsEmpty()) << "no hook before the setup program is on disk";
}

TEST_F(HandoffTest, HostileZipEntriesRefuseTheArchiveAndWriteNothing) {
  std::vector<std::string> hostile = {
      "../evil.exe", "/tmp/evil.exe", "a/../../evil.exe", "..\\evil.exe", "C:\\evil.exe",
      "a\\..\\..\\evil.exe", "\\evil.exe",
      // Devices and streams: their bytes would go to a port, the console or nowhere.
      "NUL.txt", "COM1", "nul .txt", "Com1.", "lpt9.log", "a/CON/b.exe", "LPT\xC2\xB9",
      "a.exe:stream", "setup.exe::$DATA"};
#ifdef _WIN32
  // Windows drops trailing dots and blanks from a name: ".. " and "..." climb out there.
  hostile.insert(hostile.end(), {"a/.. /../evil.exe", "a/.../evil.exe", "a/b./evil.exe"});
#endif
  for (const auto& name : hostile) {
    // The temporary folder lies one level down, so that an escaping entry stays visible.
    // "../evil.exe", for example, would land in "tmp" beside the working folder and make the
    // listing three entries long instead of two.
    test_support::TempDir outer;
    const fs::path temp_dir = outer.path() / "tmp";
    fs::create_directories(temp_dir);
    env.temp_dir = temp_dir.string();
    // The acceptable "ok.exe" comes first on purpose. The working folder must still be empty
    // afterwards, so the names have to be checked before the first file is written, not one by one
    // during extraction.
    const auto error = run(test::make_zip({{"ok.exe", "MZ"}, {name, "MZ evil"}}));
    ASSERT_TRUE(error.has_value()) << name;
    EXPECT_EQ(*error, "invalid Zip archive: entry name leads outside the folder") << name;
    // Only the (empty) working folder exists; nothing beside or inside it.
    const auto listing = outer.listing();
    ASSERT_EQ(listing.size(), 2u) << name;
    EXPECT_EQ(listing[0], "tmp");
    EXPECT_TRUE(fs::is_empty(temp_dir / fs::path(listing[1]).filename()));
  }
  // The entry with an absolute path would not show up in the listing of the outer folder, so its
  // target is looked up separately.
  EXPECT_FALSE(fs::exists("/tmp/evil.exe"));
  EXPECT_THAT(launched, IsEmpty());
}

TEST_F(HandoffTest, ARelativeTemporaryFolderIsMadeAbsoluteForTheSetupProgram) {
  const CurrentFolder inside(temp.path());
  fs::create_directories(temp.path() / "rel" / "sub");
  // Read back from the system instead of taken from temp.path(), because the system may name the
  // same folder differently, for example with links resolved.
  const fs::path here = fs::current_path();
  env.system_root = "C:\\Windows";
  // A dot, a plain name and a path that climbs back: "rel/sub/.." has to come out as the absolute
  // path of "rel", with no ".." left in the installer's path.
  const struct {
    std::string answer;
    fs::path parent;
  } cases[] = {{".", here}, {"rel", here / "rel"}, {"rel/sub/..", here / "rel"}};
  for (const auto& c : cases) {
    for (const bool msi : {false, true}) {
      launched.clear();
      env.temp_dir = c.answer;
      ASSERT_EQ(run(msi ? to_bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi") : to_bytes("MZ")),
                std::nullopt)
          << c.answer;
      ASSERT_EQ(launched.size(), 1u);
      // The MSI package is named in the parameter text: /i "<path>" ...
      const std::string& parameters = launched[0].parameters;
      // The lead /i and its blank and quote take four characters, so the path starts at offset 4
      // and ends before the next quote. In /i "/a/b.msi" that quote is at 12, which gives 12 - 4 =
      // 8 characters.
      const fs::path installer =
          msi ? parameters.substr(4, parameters.find('"', 4) - 4) : launched[0].program;
      EXPECT_TRUE(installer.is_absolute()) << c.answer << ": " << installer;
      EXPECT_EQ(installer, installer.lexically_normal()) << c.answer;
      // Two steps up from the installer, past the working folder, is the temporary folder. The
      // folders are compared as the system sees them, since their texts may differ for the same
      // place.
      EXPECT_TRUE(fs::equivalent(installer.parent_path().parent_path(), c.parent))
          << c.answer << ": " << installer;
    }
  }
}

TEST_F(HandoffTest, NoTemporaryFolderFailsWithTheSystemsTextAndStartsNothing) {
  // The current folder is an empty one of the test's own, so falling back to it in place of the
  // temporary folder would show in the listing below.
  const CurrentFolder inside(temp.path());
  // What Windows reports for a TMP longer than MAX_PATH (ERROR_FILENAME_EXCED_RANGE).
  const std::uint32_t code = OS_IS_WINDOWS ? 206 : ENAMETOOLONG;
  env.temp_dir = util::Err{os::OsError{code}};
  // One package is written as a single file and the other is extracted, so both ways of using the
  // temporary folder must stop at its error.
  for (const auto& package : {to_bytes("MZ"), test::make_zip({{"setup.exe", "MZ"}})}) {
    EXPECT_EQ(run(package), os::error_text(code));
  }
  EXPECT_THAT(temp.listing(), IsEmpty()) << "nothing in the current folder";
  EXPECT_THAT(steps, IsEmpty());
}

#ifndef _WIN32
// The stand-in reports the folder as the system names it (TMPDIR first), or its error.
TEST(PosixTemporaryFolder, IsReportedAsTheSystemNamesItOrAsTheSystemsError) {
  test_support::TempDir temp;
  const CurrentFolder inside(temp.path());
  fs::create_directory("rel");
  const char* before = std::getenv("TMPDIR");
  // The value is copied because the pointer from getenv may stop being valid once setenv changes
  // the same variable.
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;

  ::setenv("TMPDIR", "rel", 1);
  const auto relative = os::temp_folder();
  ::setenv("TMPDIR", "missing", 1);
  const auto missing = os::temp_folder();
  // Taken while TMPDIR still names the missing folder. The environment keeps that error, so the
  // hand-off below fails with it although the variable has been restored by then.
  HandoffEnvironment env = system_handoff_environment();
  if (saved) {
    ::setenv("TMPDIR", saved->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }

  // The checks wait until TMPDIR is restored, because a failed ASSERT leaves the test at once and
  // would leave the variable changed for later tests.
  ASSERT_TRUE(relative.ok());
  // The relative name is reported unchanged; making it absolute is the hand-off's part.
  EXPECT_EQ(*relative, "rel");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, static_cast<std::uint32_t>(ENOENT));
  ASSERT_FALSE(env.temp_dir.ok());

  test::HandoffRecorder recorder;
  recorder.record_into(env);
  InstallerSettings settings;
  settings.version = "0.3.0";
  EXPECT_EQ(hand_off_installer(settings, to_bytes("MZ"), env), os::error_text(ENOENT));
  EXPECT_THAT(recorder.steps, IsEmpty());
  EXPECT_THAT(temp.listing(), ElementsAre("rel"));
}
#endif

TEST_F(HandoffTest, UnreadableZipReportsTheReader) {
  // The first four bytes are enough to choose the Zip path, so the failure comes from the archive
  // reader. Only the lead of the text is compared, since the rest is the reader's own wording.
  const auto error = run(to_bytes("PK\x03\x04 not really an archive"));
  ASSERT_TRUE(error.has_value());
  EXPECT_THAT(*error, StartsWith("invalid Zip archive: "));
}

TEST_F(HandoffTest, UnknownKindWritesNothingAndRunsNoHook) {
  // Most of these miss a known signature by little: "P" and "PK\x03" are cut short, and the
  // seven-byte one lacks the eighth. "\x7F" and "ELF" are separate literals because a hex escape
  // would take the E as another digit.
  for (const auto& package :
       {std::string(), std::string("P"), std::string("PK\x03"), std::string("PK\x03\x06 other"),
        std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A"),
        std::string("\x7F"
                    "ELF")}) {
    EXPECT_EQ(run(to_bytes(package)), "invalid updater binary format");
  }
  // No working folder either: the kind is settled before anything is created on disk.
  EXPECT_THAT(temp.listing(), IsEmpty());
  EXPECT_THAT(steps, IsEmpty());
}

TEST_F(HandoffTest, VersionThatIsNotCanonicalNeverNamesAFile) {
  // The version becomes part of the folder's and the file's name, so a text such as
  // "0.3.0/../../evil" would lead elsewhere. A prefix, a leading zero, a missing third number, a
  // blank, a quote and non-ASCII text are refused as well.
  for (const std::string version : {"0.3.0/../../evil", "v0.3.0", "01.2.3", "0.3.0 ", "0.3", "",
                                    "0.3.0-a b", "0.3.0\"", "0.3.0-中"}) {
    settings.version = version;
    EXPECT_EQ(run(to_bytes("MZ")), "invalid update version text") << version;
  }
  EXPECT_THAT(temp.listing(), IsEmpty());
  EXPECT_THAT(launched, IsEmpty());
  // Pre-release and build parts belong to a canonical version, so the rule must not reject every
  // hyphen, dot or plus sign.
  settings.version = "1.0.0-beta.2+build.7";
  EXPECT_EQ(run(to_bytes("MZ")), std::nullopt);
}

TEST_F(HandoffTest, FailedStartRemovesTheInstallerKeepsTheFolderAndShowsTheWindowAgain) {
  launch_error = "No such file or directory (os error 2)";
  EXPECT_EQ(run(to_bytes("MZ installer")), "No such file or directory (os error 2)");
  // There is no exit entry: after a failed launch the program goes on running, so the main window
  // has to be shown again and the error text goes back to the caller.
  EXPECT_THAT(steps, ElementsAre("hook", "launch", "show main"));
  const fs::path folder = only_working_folder();
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(HandoffTest, FailedStartOfAnExtractedProgramLeavesTheExtractedFiles) {
  launch_error = "Permission denied (os error 13)";
  // Unlike a package written as one installer file, an extracted setup program is not removed
  // after a failed start.
  EXPECT_EQ(run(test::make_zip({{"setup.msi", "msi"}})), "Permission denied (os error 13)");
  EXPECT_TRUE(fs::exists(only_working_folder() / "setup.msi"));
}

TEST_F(HandoffTest, FolderThatCannotBeMadeIsReportedWithItsPath) {
  env.temp_dir = (temp.path() / "missing").string();
  const auto error = run(to_bytes("MZ"));
  ASSERT_TRUE(error.has_value());
  // The system's text, then the path in double quotes with its backslashes doubled.
  const std::string lead = " at path \"";
  // The position splits the message in two: the system's text with its error number in front, the
  // quoted path behind. For a missing folder Windows reports 3 and the other systems 2.
  const auto at = error->find(lead);
  ASSERT_NE(at, std::string::npos) << *error;
  EXPECT_THAT(error->substr(0, at),
              ::testing::EndsWith(OS_IS_WINDOWS ? "(os error 3)" : "(os error 2)"));
  std::string quoted;
  // The same doubling is applied to the expected folder, so C:\t is looked for as C:\\t. The
  // comparison stops after "updater-" because the characters that follow are random.
  for (const char c : *env.temp_dir) {
    if (c == '\\') quoted += '\\';
    quoted += c;
  }
  const std::string separator = OS_IS_WINDOWS ? "\\\\" : "/";
  EXPECT_TRUE(
      error->substr(at + lead.size()).starts_with(quoted + separator + "Zorvik-0.3.0-updater-"))
      << *error;
  EXPECT_TRUE(error->ends_with("\"")) << *error;
}

}  // namespace
}  // namespace zorvik::update
