/*
 * Quotes and joins arguments for three readers: NSIS setup programs, msiexec, and programs with
 * the usual argv parsing. The NSIS and plain forms share quote_for_argv and differ only in which
 * characters call for quotes, while the MSI text has its own doubling rules. join_parameters adds
 * no quoting, so callers escape first.
 */
#include "update/install/windows_cmdline.h"

#include "util/join.h"
#include "util/utf8.h"

namespace zorvik::update {

std::optional<std::string> windows_folder(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  const std::string_view p = *value;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
#ifdef _WIN32
  constexpr bool SLASH_ROOTED = false;  // "\Windows" and "/Windows" hang on the current drive
#else
  constexpr bool SLASH_ROOTED = true;
#endif
  // A drive letter and colon alone are not enough: "C:Windows" depends on that drive's current
  // folder and is refused.
  const bool absolute =
      (SLASH_ROOTED && p.starts_with('/')) || p.starts_with("\\\\") ||
      (p.size() >= 3 && letter(p[0]) && p[1] == ':' && (p[2] == '\\' || p[2] == '/'));
  if (!absolute || !util::is_valid_utf8(p)) return std::nullopt;
  return value;
}

namespace {

// The argument as CommandLineToArgvW reads it back: in double quotes when empty or
// holding one of `quote_when`; backslashes before a '"' become 2n+1, and a quoted
// argument's trailing backslashes are doubled before the closing quote.
std::string quote_for_argv(std::string_view arg, std::string_view quote_when) {
  const bool quote = arg.empty() || arg.find_first_of(quote_when) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    // The backslashes before the quote were already copied, so n + 1 more make 2n + 1: a\"b comes
    // out as a\\\"b.
    if (c == '"') out.append(backslashes + 1, '\\');
    backslashes = c == '\\' ? backslashes + 1 : 0;
    out += c;
  }
  if (quote) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

}  // namespace

std::string nsis_escape(std::string_view arg) { return quote_for_argv(arg, "\t /"); }

std::string msi_escape(std::string_view arg) {
  std::string text = util::utf8_lossy(arg);
  if (text.empty()) return "\"\"\"\"";
  if (text.find_first_of(" \"") == std::string::npos) return text;
  std::string escaped;
  for (const char c : text) {
    if (c == '"') {
      // Together with the outer wrapping below, a"b becomes ""a""""b"".
      escaped += "\"\"\"\"";
    } else {
      escaped += c;
    }
  }
  const std::size_t eq = escaped.find('=');
  // For an option with '=' only the value is quoted: -k=a b becomes -k=""a b"". Without a leading
  // '-' the whole argument is wrapped.
  if (escaped.front() == '-' && eq != std::string::npos) {
    return escaped.substr(0, eq) + "=\"\"" + escaped.substr(eq + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

std::string join_parameters(const std::vector<std::string>& args) { return util::join(args, " "); }

util::Result<std::string> windows_command_line(std::string_view program,
                                               const std::vector<std::string>& args) {
  std::string line = "\"";
  line.append(program).append("\"");
  for (const auto& arg : args) {
    // A Windows command line ends at its first NUL, so whatever followed would be silently
    // dropped.
    if (arg.find('\0') != std::string::npos) return util::err("nul byte found in provided data");
    line += ' ';
    line += quote_for_argv(arg, " \t");
  }
  if (program.find('\0') != std::string_view::npos)
    return util::err("nul byte found in provided data");
  return line;
}

}  // namespace zorvik::update
