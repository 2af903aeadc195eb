/*
 * Splits a Windows command line into the strings a started program would receive, so tests can
 * compare them with the arguments they meant to pass. The program name is cut off first by its own
 * simpler rule, without backslash escapes, and the rest goes through the argument splitter.
 */
#include "windows_argv.h"

namespace test {

std::vector<std::string> windows_split_arguments(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (true) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    // Blanks end an argument only outside quotes; an unclosed quote runs to the end of the line.
    while (i < line.size() && (quoted || !blank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') {
          ++n;
          ++i;
        }
        if (i < line.size() && line[i] == '"') {
          // Before a quote, backslashes count in pairs: three give one backslash and a literal
          // quote, while two give one backslash and leave the quote for the next pass, where it
          // toggles quoting.
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';  // "" inside quotes: one literal quote
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += line[i++];
    }
    // Pushed even when empty, so a bare pair of quotes yields an empty argument.
    args.push_back(std::move(arg));
  }
  return args;
}

std::vector<std::string> windows_split_command_line(std::string_view line) {
  std::string program;
  std::size_t i = 0;
  if (!line.empty() && line[0] == '"') {
    const auto close = line.find('"', 1);
    // With no closing quote the count is huge and substr clamps it to the rest of the line.
    program = std::string(line.substr(1, close - 1));
    i = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') program += line[i++];
  }
  std::vector<std::string> all{program};
  for (auto& a : windows_split_arguments(line.substr(i))) all.push_back(std::move(a));
  return all;
}

}  // namespace test
