// Pure rules of the install path: package kinds, the setup programs' parameter
// texts, the transition window's program and process name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/install/install_os.h"
#include "update/install/installer_handoff.h"
#include "update/install/package_kind.h"
#include "update/install/transition_window.h"
#include "update/install/windows_cmdline.h"
#include "util/utf8.h"
#include "windows_argv.h"

namespace zorvik::update {
namespace {

using Bytes = std::vector<std::uint8_t>;

#ifdef _WIN32
// Decides which extra process name cases apply below, because a backslash separates folders only
// on Windows.
constexpr bool OS_IS_WINDOWS = true;
#else
constexpr bool OS_IS_WINDOWS = false;
#endif

// The values are taken as int and cast one by one, since a braced list of bytes could not hold
// run-time int values without a narrowing error.
Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (const int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(PackageKind, FirstBytesDecide) {
  struct Case {
    Bytes package;
    std::optional<PackageKind> kind;
  };
  // "PK" must be followed by one of the pairs 3-4, 5-6 or 7-8; the mixed pair 3-6 is refused. The
  // marker "PK00" counts only with a complete "PK", 3, 4 behind it. Each signature is also tried
  // one byte short.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {bytes({0x50}), std::nullopt},
      {bytes({0x50, 0x4B, 0x03}), std::nullopt},
      {bytes({0x50, 0x4B, 0x03, 0x04}), PackageKind::Zip},
      {bytes({0x50, 0x4B, 0x05, 0x06, 0, 0}), PackageKind::Zip},
      {bytes({0x50, 0x4B, 0x07, 0x08}), PackageKind::Zip},
      {bytes({0x50, 0x4B, 0x03, 0x06}), std::nullopt},
      {bytes({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}), PackageKind::Zip},
      {bytes({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03}), std::nullopt},
      {bytes({0x4D, 0x5A}), PackageKind::Nsis},
      {bytes({0x4D}), std::nullopt},
      {bytes({0x4D, 0x5A, 0x90, 0x00}), PackageKind::Nsis},
      {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), PackageKind::Msi},
      {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}), std::nullopt},
      {bytes({0x7F, 'E', 'L', 'F'}), std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(package_kind(cases[i].package), cases[i].kind) << "case " << i;
  }
}

// The list gathers what the splitting rules treat specially: empty text, blanks and tabs, quotes,
// and backslashes at the end or before a quote. It is used argument by argument and also joined
// into a single line.
const std::vector<std::string> TRICKY_ARGUMENTS = {
    "",
    "plain",
    "with blank",
    "tab\there",
    "a/b",
    "/flag",
    "quote\"in",
    "\\\"",
    "back\\slash",
    "trail\\",
    "trail blank\\",
    "two\\\\ end\\\\",
    "\\\\\"x",
    "\"",
    "\"\"",
    "中文 参数",
    "--url=https://x.example/a?b=c d",
    "C:\\Program Files\\Zorvik\\",
    "end\\\\\"",
    " ",
    "\\",
};

TEST(NsisEscape, ExpectedForms) {
  EXPECT_EQ(nsis_escape("plain"), "plain");
  EXPECT_EQ(nsis_escape(""), "\"\"");
  EXPECT_EQ(nsis_escape("with blank"), "\"with blank\"");
  // A slash brings quotes just as a blank does, although the Windows parser would keep a/b
  // together without them.
  EXPECT_EQ(nsis_escape("a/b"), "\"a/b\"");
  EXPECT_EQ(nsis_escape("tab\tx"), "\"tab\tx\"");
  // The backslash before the blank stays single, while the last one is doubled. It stands before
  // the closing quote, and a single one would turn that quote into an ordinary character.
  EXPECT_EQ(nsis_escape("dir\\ x\\"), "\"dir\\ x\\\\\"");
  EXPECT_EQ(nsis_escape("a\"b"), "a\\\"b");
  EXPECT_EQ(nsis_escape("a\\\"b"), "a\\\\\\\"b");  // one backslash before a quote becomes three
  EXPECT_EQ(nsis_escape("back\\slash"), "back\\slash");
  EXPECT_EQ(nsis_escape("trail\\"), "trail\\");  // unquoted: trailing backslashes stay
}

TEST(NsisEscape, RoundTripsThroughTheWindowsParser) {
  for (const auto& arg : TRICKY_ARGUMENTS) {
    // Comparing with a list of exactly one argument catches both faults at once: a text that falls
    // apart and a text that comes back changed.
    EXPECT_EQ(test::windows_split_arguments(nsis_escape(arg)), std::vector<std::string>{arg})
        << arg;
  }
  std::vector<std::string> escaped;
  for (const auto& arg : TRICKY_ARGUMENTS) escaped.push_back(nsis_escape(arg));
  // Joining can break what works alone, for example when a trailing backslash or an open quote
  // reaches into the next argument, so the whole list must come back in order.
  EXPECT_EQ(test::windows_split_arguments(join_parameters(escaped)), TRICKY_ARGUMENTS);
}

TEST(MsiEscape, ExpectedForms) {
  // The result is placed inside the quotes of LAUNCHAPPARGS, so an enclosing quote is written as
  // two and a quote in the text as four. In say"hi" the end therefore has 4 + 2 = 6 quotes. With
  // "-k=v w" only the part after the first = is enclosed, and a tab alone brings no quotes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\"\"\""},
      {"plain", "plain"},
      {"a/b\\c", "a/b\\c"},
      {"with blank", "\"\"with blank\"\""},
      {"-k=v w", "-k=\"\"v w\"\""},
      {"-k=a=b c", "-k=\"\"a=b c\"\""},
      {"k=v w", "\"\"k=v w\"\""},
      {"-flag x", "\"\"-flag x\"\""},
      {"say\"hi\"", "\"\"say\"\"\"\"hi\"\"\"\"\"\""},
      {"-q=\"x\"", "-q=\"\"\"\"\"\"x\"\"\"\"\"\""},
      {"tab\tonly", "tab\tonly"},
      {std::string("bad\xff byte"), "\"\"bad\xEF\xBF\xBD byte\"\""},
  };
  for (const auto& [arg, expected] : cases) EXPECT_EQ(msi_escape(arg), expected) << arg;
}

TEST(InstallerArguments, ModesAndRelaunch) {
  InstallerSettings s;
  s.version = "0.3.0";
  s.process_args = {"/opt/zorvik/zorvik-desktop", "--x", "a b"};
  // Quiet is what a default InstallerSettings holds. Passive changes only /S to /P, while BasicUi
  // has no mode switch and also drops /R.
  EXPECT_EQ(join_parameters(nsis_arguments(s)), "/S /UPDATE /R /ARGS --x \"a b\"");
  s.install_mode = InstallMode::Passive;
  EXPECT_EQ(join_parameters(nsis_arguments(s)), "/P /UPDATE /R /ARGS --x \"a b\"");
  s.install_mode = InstallMode::BasicUi;
  EXPECT_EQ(join_parameters(nsis_arguments(s)), "/UPDATE /ARGS --x \"a b\"");

  InstallerSettings m;
  m.version = "0.3.0";
  m.process_args = {"/opt/zorvik/zorvik-desktop"};
  // The package path is handed over already in quotes and goes in unchanged; msi_arguments does
  // not quote it again.
  EXPECT_EQ(join_parameters(msi_arguments(m, "\"C:\\t\\Z.msi\"")),
            "/i \"C:\\t\\Z.msi\" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  m.process_args = {"prog", "a b", "", "-k=v w"};
  m.install_mode = InstallMode::BasicUi;
  // Traced: "a b" becomes ""a b"", the empty argument becomes four quotes, and -k=v w becomes
  // -k=""v w"". They are joined with blanks inside one outer pair, so an empty argument keeps its
  // place.
  EXPECT_EQ(join_parameters(msi_arguments(m, "\"p\"")),
            "/i \"p\" /qb+ /promptrestart AUTOLAUNCHAPP=True "
            "LAUNCHAPPARGS=\"\"\"a b\"\" \"\"\"\" -k=\"\"v w\"\"\"");
  m.install_mode = InstallMode::Passive;
  EXPECT_EQ(join_parameters(msi_arguments(m, "\"p\"")),
            "/i \"p\" /passive /promptrestart AUTOLAUNCHAPP=True "
            "LAUNCHAPPARGS=\"\"\"a b\"\" \"\"\"\" -k=\"\"v w\"\"\"");

  // The names are matched by exact spelling, so "Quiet" gives none and does not fall back to a
  // default mode.
  EXPECT_EQ(parse_install_mode("quiet"), InstallMode::Quiet);
  EXPECT_EQ(parse_install_mode("basicUi"), InstallMode::BasicUi);
  EXPECT_EQ(parse_install_mode("passive"), InstallMode::Passive);
  EXPECT_EQ(parse_install_mode("Quiet"), std::nullopt);
}

TEST(InstallerCommand, ProgramPerKind) {
  InstallerSettings s;
  s.version = "0.3.0";
  s.process_args = {"prog"};
  const auto nsis =
      installer_command(PackageKind::Nsis, "/tmp/w/Zorvik-0.3.0-installer.exe", s, std::nullopt);
  // The NSIS package is its own program, so no Windows folder is needed. An MSI is opened by
  // msiexec, and without that folder only the bare name is left for the system to find.
  EXPECT_EQ(nsis.program, "/tmp/w/Zorvik-0.3.0-installer.exe");
  EXPECT_EQ(nsis.parameters, "/S /UPDATE /R /ARGS");

  const auto msi =
      installer_command(PackageKind::Msi, "/tmp/w/Z.msi", s, std::string("C:\\Windows"));
  EXPECT_EQ(msi.program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(msi.parameters,
            "/i \"/tmp/w/Z.msi\" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  const auto bare = installer_command(PackageKind::Msi, "/tmp/w/Z.msi", s, std::nullopt);
  EXPECT_EQ(bare.program, "msiexec.exe");
}

TEST(WindowsCommandLine, RoundTripsAndQuotesTheProgram) {
  const auto line = windows_command_line("C:\\Windows\\System32\\wscript.exe", TRICKY_ARGUMENTS);
  ASSERT_TRUE(line.ok());
  std::vector<std::string> expected{"C:\\Windows\\System32\\wscript.exe"};
  expected.insert(expected.end(), TRICKY_ARGUMENTS.begin(), TRICKY_ARGUMENTS.end());
  EXPECT_EQ(test::windows_split_command_line(*line), expected);

  // The program is quoted even without a blank in it. Among the arguments only the empty one and
  // the path with a blank get quotes, since an unquoted empty argument would vanish from the line.
  EXPECT_EQ(*windows_command_line("C:\\W\\h.exe", {"-Version", "", "4", "C:\\My Dir\\a.vbs"}),
            "\"C:\\W\\h.exe\" -Version \"\" 4 \"C:\\My Dir\\a.vbs\"");
  // A command line ends at its first NUL, so the argument is refused instead of being cut to "a".
  const auto with_nul = windows_command_line("h.exe", {std::string("a\0b", 3)});
  ASSERT_FALSE(with_nul.ok());
  EXPECT_EQ(with_nul.error(), "nul byte found in provided data");
}

TEST(TransitionProcessName, FileStemOrFallback) {
  // Only the last ending is removed, so app.beta.exe gives app.beta, and the leading dot of .tool
  // does not start an ending. An empty path, a path without a file name and a name that is not
  // valid UTF-8 all give the fixed name.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/zorvik/app.beta.exe", "app.beta"},
      {"/opt/zorvik/tool", "tool"},
      {"/opt/zorvik/.tool", ".tool"},
      {"/opt/zorvik/zorvik-desktop", "zorvik-desktop"},
      {"/opt/zorvik/name.", "name"},
      {"relative.exe", "relative"},
      {"/opt/zorvik/中文.exe", "中文"},
      {std::string("/opt/zorvik/bad\xed\xa0\x80.exe"),
       "zorvik-desktop"},  // a lone surrogate's bytes
      {std::string("/opt/zorvik/bad\xff"), "zorvik-desktop"},
      {"/opt/zorvik/", "zorvik-desktop"},
      {"", "zorvik-desktop"},
  };
  if (OS_IS_WINDOWS) {
    cases.insert(cases.end(), {{"C:\\Program Files\\Zorvik\\app.beta.exe", "app.beta"},
                               {"C:\\Zorvik/tool.exe", "tool"},
                               {"C:\\Zorvik\\", "zorvik-desktop"}});
  } else {
    cases.push_back({"/opt/odd\\name.exe", "odd\\name"});  // a backslash is part of a name here
  }
  for (const auto& [path, name] : cases) EXPECT_EQ(transition_process_name(path), name) << path;
}

TEST(ScriptHostPath, FromSystemRoot) {
  const std::string fallback = "C:\\Windows\\System32\\wscript.exe";
  // Only an absolute folder is accepted. "C:Windows" depends on the current folder of that drive
  // and "\\Windows" on the current drive, so both give the fallback. An accepted value is used as
  // it stands, which is why a trailing backslash ends up doubled.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, fallback},
      {"D:\\Win", "D:\\Win\\System32\\wscript.exe"},
      {"C:\\Windows\\", "C:\\Windows\\\\System32\\wscript.exe"},
      {"E:/W", "E:/W\\System32\\wscript.exe"},
      {"\\\\server\\share", "\\\\server\\share\\System32\\wscript.exe"},
#ifdef _WIN32
      {"/Windows", fallback},  // hangs on the current drive
#else
      {"/srv/windows", "/srv/windows\\System32\\wscript.exe"},
#endif
      {"", fallback},
      {"Windows", fallback},
      {"C:Windows", fallback},
      {"\\Windows", fallback},
      {"C:\\Win\xff", fallback},
  };
  for (const auto& [value, host] : cases) {
    // The label keeps an unset variable apart from an empty one in the failure message, although
    // both lead to the same fallback.
    EXPECT_EQ(script_host_path(windows_folder(value)), host) << value.value_or("(unset)");
  }
}

TEST(JoinPath, OneSeparatorBetweenFolderAndName) {
  // A separator already at the end of the folder is reused, not doubled. Outside Windows a
  // backslash is an ordinary character in a name, so "/opt/odd\\" still gets its slash.
  const std::vector<std::pair<std::string, std::string>> cases = {
#ifdef _WIN32
      {"C:\\App", "C:\\App\\resources"},
      {"C:\\App\\", "C:\\App\\resources"},
      {"C:\\App/", "C:\\App/resources"},
      // The system takes a "\\?\" path as it is, so it is written with '\' alone.
      {"\\\\?\\C:\\My App/sub/", "\\\\?\\C:\\My App\\sub\\resources"},
      {"\\\\?\\C:\\App", "\\\\?\\C:\\App\\resources"},
#else
      {"/opt/app", "/opt/app/resources"},
      {"/opt/app/", "/opt/app/resources"},
      {"/opt/odd\\", "/opt/odd\\/resources"},
#endif
  };
  for (const auto& [folder, joined] : cases) {
    EXPECT_EQ(os::join_path(folder, "resources"), joined) << folder;
  }
}

TEST(Utf8, LossyReplacesEachBadSequenceOnce) {
  EXPECT_TRUE(util::is_valid_utf8("中文 ascii"));
  EXPECT_FALSE(util::is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(util::is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(util::is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  // Only the bad byte is replaced and the "z" after it survives. In the next check the two leading
  // bytes of a three-byte character count as one bad sequence, and the "z" that interrupts it is
  // kept too.
  EXPECT_EQ(util::utf8_lossy("a\xffz"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(util::utf8_lossy("a\xe4\xb8z"),
            "a\xEF\xBF\xBDz");  // truncated sequence: one replacement
}

}  // namespace
}  // namespace zorvik::update
