// The install path for real, under wine: packages made at test time (an MSI by
// wixl, a silent 64-bit NSIS setup by makensis) are handed off by a probe program
// through ShellExecuteW, and the transition window's script host is started through
// CreateProcessW with a recording script in place of the launcher script.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "update/install/install_os.h"
#include "update/install/installer_handoff.h"
#include "wine_support.h"
#include "zip_fixture.h"

namespace {

using namespace wine_test;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr DWORD LIMIT_MS = 120'000;

// The probe's own arguments after its name, as the command line below gives them:
// a folder with a blank and a trailing backslash, quotes, a slash, an empty one.
const wchar_t* const PROBE_ARGUMENTS = L"\"C:\\My Dir\\\\\" \"say \\\"hi\\\"\" --url=a/b \"\"";

class WineInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installers = environment(L"ZORVIK_TEST_INSTALLERS");
    ASSERT_FALSE(installers.empty()) << "run through run-under-wine.sh --installers";
  }

  // Runs the hand-off probe on the package; its exit code once it and the setup
  // program it started have ended.
  DWORD hand_off(const std::wstring& package, const std::wstring& version,
                 const std::wstring& mode) {
    ::SetEnvironmentVariableW(L"ZORVIK_PROBE_PACKAGE", package.c_str());
    ::SetEnvironmentVariableW(L"ZORVIK_PROBE_VERSION", version.c_str());
    ::SetEnvironmentVariableW(L"ZORVIK_PROBE_MODE", mode.c_str());
    const std::wstring probe = own_folder() + L"\\zorvik_handoff_probe.exe";
    const auto done = run_and_wait(probe, L"\"" + probe + L"\" " + PROBE_ARGUMENTS, LIMIT_MS);
    EXPECT_TRUE(done.has_value()) << "the probe or its setup program did not end in time";
    return done ? done->exit_code : 99;
  }

  // The one working folder that the hand-off of `version` made.
  std::wstring working_folder(const std::wstring& version) {
    const auto found = folders_starting_with(temp_folder(), L"Zorvik-" + version + L"-updater-");
    EXPECT_THAT(found, SizeIs(1));
    return found.empty() ? std::wstring() : found.front();
  }

  std::wstring installers;
};

TEST_F(WineInstallTest, AnMsiPackageIsInstalledThroughMsiexec) {
  ASSERT_EQ(hand_off(installers + L"\\probe.msi", L"1.0.0-msi", L"quiet"), 0u);
  const auto installed =
      read_bytes(environment(L"ProgramW6432") + L"\\ZorvikProbe\\zorvik-probe.txt");
  ASSERT_TRUE(installed.has_value()) << "msiexec did not install the package's file";
  EXPECT_EQ(*installed, "installed by the hand-off test\r\n");
  // The setup program keeps its file.
  EXPECT_TRUE(read_bytes(working_folder(L"1.0.0-msi") + L"\\Zorvik-1.0.0-msi-installer.msi"));
}

TEST_F(WineInstallTest, AnNsisSetupReceivesTheParameterTextOfEachInstallMode) {
  const std::wstring passed_on = L" /ARGS \"C:\\My Dir\\\\\" \"say \\\"hi\\\"\" \"--url=a/b\" \"\"";
  const struct {
    const wchar_t* mode;
    std::wstring parameters;
  } cases[] = {
      {L"quiet", L"/S /UPDATE /R" + passed_on},
      {L"passive", L"/P /UPDATE /R" + passed_on},
      {L"basicUi", L"/UPDATE" + passed_on},
  };
  for (const auto& c : cases) {
    const std::wstring version = std::wstring(L"1.0.0-nsis-") + c.mode;
    ASSERT_EQ(hand_off(installers + L"\\recording-setup.exe", version, c.mode), 0u) << c.mode;
    const std::wstring folder = working_folder(version);
    const std::wstring installer = folder + L"\\Zorvik-" + version + L"-installer.exe";
    const auto recorded = read_utf16_file(folder + L"\\cmdline.txt");
    ASSERT_TRUE(recorded.has_value()) << "the setup program did not run for " << narrow(c.mode);
    // The shell puts the program first, in quotes; the parameter text follows as it was.
    EXPECT_EQ(narrow(*recorded), narrow(L"\"" + installer + L"\" " + c.parameters));
  }
}

TEST_F(WineInstallTest, AZipPackageIsExtractedAndItsSetupProgramStarted) {
  const auto setup = read_bytes(installers + L"\\recording-setup.exe");
  ASSERT_TRUE(setup.has_value());
  const auto zip = test::make_zip({{"docs/readme.txt", "read me"}, {"Zorvik Setup.exe", *setup}});
  const std::wstring package = temp_folder() + L"\\zorvik-package.zip";
  ASSERT_TRUE(write_bytes(package, std::string(zip.begin(), zip.end())));

  ASSERT_EQ(hand_off(package, L"1.0.0-zip", L"quiet"), 0u);
  const std::wstring folder = working_folder(L"1.0.0-zip");
  EXPECT_EQ(read_bytes(folder + L"\\docs\\readme.txt"), "read me");
  const auto recorded = read_utf16_file(folder + L"\\cmdline.txt");
  ASSERT_TRUE(recorded.has_value()) << "the extracted setup program did not run";
  EXPECT_THAT(narrow(*recorded), StartsWith(narrow(L"\"" + folder + L"\\Zorvik Setup.exe\" /S ")));
}

// The setup program that the ZIP tests pack, beside entries of their own.
std::vector<std::uint8_t> zip_with_setup(const std::wstring& installers,
                                         const std::pair<std::string, std::string>& entry) {
  const auto setup = read_bytes(installers + L"\\recording-setup.exe");
  EXPECT_TRUE(setup.has_value());
  return test::make_zip({{"Zorvik Setup.exe", setup.value_or("")}, entry});
}

TEST_F(WineInstallTest, AZipEntryNamingADeviceOrAStreamWritesNothingAndStartsNothing) {
  for (const std::string name : {"NUL.txt", "a/CON/b.exe", "Zorvik Setup.exe::$DATA"}) {
    const std::wstring version = L"1.0.0-zip-" + std::to_wstring(name.size());
    const auto zip = zip_with_setup(installers, {name, "bytes for elsewhere"});
    const std::wstring package = temp_folder() + L"\\zorvik-device.zip";
    ASSERT_TRUE(write_bytes(package, std::string(zip.begin(), zip.end())));

    EXPECT_EQ(hand_off(package, version, L"quiet"), 1u) << name;
    // The working folder is made before the names are read; nothing comes into it.
    const std::wstring folder = working_folder(version);
    EXPECT_THAT(names_in(folder), IsEmpty()) << name;
  }
}

TEST_F(WineInstallTest, ARelativeTmpStartsTheSetupByItsFullPath) {
  const std::wstring here = temp_folder() + L"\\Zorvik current folder";
  ASSERT_TRUE(::CreateDirectoryW(here.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW((here + L"\\rel").c_str(), nullptr));
  {
    const ScopedCurrentFolder inside(here);
    const ScopedVariable tmp(L"TMP", L"rel");
    const ScopedVariable temp(L"TEMP", L"rel");
    ASSERT_EQ(hand_off(installers + L"\\recording-setup.exe", L"1.0.0-rel", L"quiet"), 0u);
  }
  const auto found = folders_starting_with(here + L"\\rel", L"Zorvik-1.0.0-rel-updater-");
  ASSERT_THAT(found, SizeIs(1));
  const auto recorded = read_utf16_file(found.front() + L"\\cmdline.txt");
  ASSERT_TRUE(recorded.has_value()) << "the setup program did not run";
  EXPECT_THAT(narrow(*recorded), StartsWith(narrow(L"\"" + found.front() +
                                                   L"\\Zorvik-1.0.0-rel-installer.exe\" /S ")));
}

TEST_F(WineInstallTest, ATmpLongerThanMaxPathFailsWithTheSystemsTextAndStartsNothing) {
  const std::wstring real_temp = temp_folder();
  const std::wstring here = real_temp + L"\\Zorvik long tmp";
  ASSERT_TRUE(::CreateDirectoryW(here.c_str(), nullptr));
  const std::wstring long_tmp = L"C:\\" + std::wstring(300, L'a');
  const ScopedCurrentFolder inside(here);
  const ScopedVariable tmp(L"TMP", long_tmp.c_str());
  const ScopedVariable temp(L"TEMP", long_tmp.c_str());

  // In this process: the system's text for the code that GetTempPathW left.
  auto env = zorvik::update::system_handoff_environment();
  env.launch = [](const zorvik::update::InstallerCommand& c) -> util::Result<void> {
    return util::err("started " + c.program);
  };
  zorvik::update::InstallerSettings settings;
  settings.version = "1.0.0-long";
  const std::vector<std::uint8_t> package = {'M', 'Z'};
  EXPECT_EQ(zorvik::update::hand_off_installer(settings, package, env),
            system_message(ERROR_FILENAME_EXCED_RANGE) + " (os error 206)");

  // And through the probe, as the client does it.
  EXPECT_EQ(hand_off(installers + L"\\recording-setup.exe", L"1.0.0-long", L"quiet"), 1u);
  EXPECT_THAT(names_in(here), IsEmpty()) << "a working folder in the current one";
  EXPECT_THAT(folders_starting_with(real_temp, L"Zorvik-1.0.0-long-updater-"), IsEmpty());
}

TEST(WineHandoff, AFailedStartReportsTheWindowsErrorAndRemovesTheInstaller) {
  zorvik::update::InstallerSettings settings;
  settings.version = "1.0.0-broken";
  settings.process_args = {"probe"};
  auto env = zorvik::update::system_handoff_environment();
  bool hook_ran = false;
  env.before_exit = [&] { hook_ran = true; };
  env.exit = [](int) { throw std::logic_error("a broken setup program started"); };
  std::vector<std::uint8_t> package(512, 0);
  package[0] = 'M';
  package[1] = 'Z';

  std::string error;
  try {
    error = zorvik::update::hand_off_installer(settings, package, env);
  } catch (const std::logic_error& e) {
    FAIL() << e.what();
  }
  EXPECT_TRUE(hook_ran);
  // The system's message for the code, then the code.
  const auto code_at = error.rfind(" (os error ");
  ASSERT_NE(code_at, std::string::npos) << error;
  const DWORD code = std::stoul(error.substr(code_at + 11));
  EXPECT_NE(code, 0u);
  EXPECT_EQ(error, system_message(code) + " (os error " + std::to_string(code) + ")");
  const std::wstring folder = []() {
    const auto found = folders_starting_with(temp_folder(), L"Zorvik-1.0.0-broken-updater-");
    return found.size() == 1 ? found.front() : std::wstring();
  }();
  ASSERT_FALSE(folder.empty());
  EXPECT_FALSE(read_bytes(folder + L"\\Zorvik-1.0.0-broken-installer.exe").has_value())
      << "the installer file stays behind";
}

TEST(WineEnvironment, AValueIsReadWhenSetAndValidUnicode) {
  using zorvik::update::os::environment_variable;
  const struct {
    const wchar_t* set;  // none: unset
    std::optional<std::string> read;
  } cases[] = {
      {L"C:\\Windows", "C:\\Windows"},
      {L"\u4e2d\u6587", "\xe4\xb8\xad\xe6\x96\x87"},
      {L"\U0001F600", "\xf0\x9f\x98\x80"},  // a surrogate pair is one character
      {L"", ""},                            // an empty value is a value
      {L"a\xD800z", std::nullopt},          // an unpaired surrogate is not valid Unicode
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    ::SetEnvironmentVariableW(L"ZORVIK_TEST_ROOT", c.set);
    EXPECT_EQ(environment_variable("ZORVIK_TEST_ROOT"), c.read)
        << (c.set ? narrow(c.set) : "unset");
    // Windows matches names without regard to case.
    EXPECT_EQ(environment_variable("zorvik_Test_root"), c.read);
  }
}

TEST(WineNames, TwoThreeAndFourByteCharactersReachTheSystemAndComeBack) {
  namespace os = zorvik::update::os;
  const std::string folder = os::join_path(
      narrow(temp_folder()), "zorvik-names-" + std::to_string(::GetCurrentProcessId()));
  ASSERT_TRUE(os::create_folder(folder));
  const std::vector<std::string> names = {"caf\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87",
                                          "\xf0\x9f\x98\x80"};
  for (const auto& name : names)
    EXPECT_TRUE(os::create_folder(os::join_path(folder, name))) << name;
  const auto listed = os::list_folder(folder);
  for (const auto& name : names) ::RemoveDirectoryW(widen(os::join_path(folder, name)).c_str());
  ::RemoveDirectoryW(widen(folder).c_str());
  ASSERT_TRUE(listed);
  EXPECT_THAT(*listed, ::testing::UnorderedElementsAreArray(names));
}

TEST_F(WineInstallTest, TheTransitionLauncherStartsTheScriptHostWithTheTwelveArguments) {
  // The client's folder, with a blank and brackets in its path; its resources beside it.
  const std::wstring app = temp_folder() + L"\\Zorvik test [1]\\My App";
  ASSERT_TRUE(::CreateDirectoryW((temp_folder() + L"\\Zorvik test [1]").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(app.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW((app + L"\\resources").c_str(), nullptr));
  const std::wstring exe = app + L"\\zorvik probe.beta.exe";
  ASSERT_TRUE(
      ::CopyFileW((own_folder() + L"\\zorvik_transition_probe.exe").c_str(), exe.c_str(), TRUE));
  ASSERT_TRUE(::CopyFileW((installers + L"\\record-arguments.vbs").c_str(),
                          (app + L"\\resources\\launch-update-progress.vbs").c_str(), TRUE));
  ASSERT_TRUE(write_bytes(app + L"\\resources\\update-progress.ps1", "# progress\r\n"));

  // Blanks, quotes, backslashes before a quote and at the end.
  const std::wstring version = L"1.0 \"beta\" a\\\"b C:\\dir with space\\";
  ::SetEnvironmentVariableW(L"ZORVIK_PROBE_VERSION", version.c_str());
  const auto done = run_and_wait(exe, L"\"" + exe + L"\"", LIMIT_MS);
  ASSERT_TRUE(done.has_value()) << "the probe or the script host did not end in time";
  ASSERT_EQ(done->exit_code, 0u);

  const auto recorded = read_utf16_file(app + L"\\arguments.txt");
  ASSERT_TRUE(recorded.has_value()) << "the script host did not run the launcher script";
  std::vector<std::wstring> lines;
  for (std::size_t start = 0; start < recorded->size();) {
    const auto end = recorded->find(L'\n', start);
    lines.push_back(recorded->substr(start, end - start));
    start = end == std::wstring::npos ? recorded->size() : end + 1;
  }
  ASSERT_THAT(lines, SizeIs(13));
  const std::wstring host = environment(L"SystemRoot") + L"\\System32\\wscript.exe";
  EXPECT_EQ(::CompareStringOrdinal(lines[0].c_str(), -1, host.c_str(), -1, TRUE), CSTR_EQUAL)
      << narrow(lines[0]) << " is not " << narrow(host);
  // The scripts' paths are written from the executable's canonical path. The host
  // takes the first for the script it runs and reports it in its own form.
  const std::wstring launcher = app + L"\\resources\\launch-update-progress.vbs";
  const std::wstring script_seen = lines[1].starts_with(L"\\\\?\\") ? lines[1].substr(4) : lines[1];
  EXPECT_EQ(::CompareStringOrdinal(script_seen.c_str(), -1, launcher.c_str(), -1, TRUE), CSTR_EQUAL)
      << narrow(lines[1]);
  const std::wstring progress = L"\\\\?\\" + app + L"\\resources\\update-progress.ps1";
  EXPECT_EQ(::CompareStringOrdinal(lines[2].c_str(), -1, progress.c_str(), -1, TRUE), CSTR_EQUAL)
      << narrow(lines[2]);
  const std::vector<std::wstring> named(lines.begin() + 3, lines.end());
  EXPECT_THAT(named, ElementsAreArray(
                         {std::wstring(L"-AppPath"), exe, std::wstring(L"-AppProcessName"),
                          std::wstring(L"zorvik probe.beta"), std::wstring(L"-OldAppProcessId"),
                          std::to_wstring(done->pid), std::wstring(L"-Version"), version,
                          std::wstring(L"-TimeoutSeconds"), std::wstring(L"180")}));
}

}  // namespace
