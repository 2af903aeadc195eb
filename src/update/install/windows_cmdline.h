#pragma once

// Command-line texts for Windows programs: the escaping rules of the NSIS and MSI
// setup programs' parameter texts, and the CreateProcessW command line that the
// usual Windows parsing (CommandLineToArgvW) splits back into the same arguments.
// Pure text functions, so the Windows forms are built and tested on every system.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zorvik::update {

// A variable's value taken as the Windows folder: none when it is unset, empty or
// not an absolute path: a drive and its root ("C:\Windows", "C:/Windows"), a share
// ("\\server\share"), or on other systems than Windows a path from "/".
std::optional<std::string> windows_folder(std::optional<std::string> value);

// One process argument as an NSIS setup program reads it back. Quoted when empty
// or holding a tab, a blank or '/'; backslashes before a '"' become 2n+1; a quoted
// argument's trailing backslashes are doubled before the closing quote. Only ASCII
// characters are touched, so working on UTF-8 bytes equals working on UTF-16 units
// and loses nothing.
std::string nsis_escape(std::string_view arg);

// One process argument for msiexec's LAUNCHAPPARGS (on its lossy text form).
std::string msi_escape(std::string_view arg);

// Arguments joined with single blanks, nothing quoted.
std::string join_parameters(const std::vector<std::string>& args);

// "\"<program>\"" and every argument after one blank. An argument holding a NUL
// cannot be passed: "nul byte found in provided data".
util::Result<std::string> windows_command_line(std::string_view program,
                                               const std::vector<std::string>& args);

}  // namespace zorvik::update
