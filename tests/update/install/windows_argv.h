#pragma once

// The Windows command-line parsing rules (CommandLineToArgvW, for the arguments
// after the program name), written independently so that our escaping is checked
// against the reader, not against itself.

#include <string>
#include <string_view>
#include <vector>

namespace test {

std::vector<std::string> windows_split_arguments(std::string_view line);

// The whole command line: the program name (up to the closing quote when it starts
// quoted, else up to the first blank), then the arguments.
std::vector<std::string> windows_split_command_line(std::string_view line);

}  // namespace test
