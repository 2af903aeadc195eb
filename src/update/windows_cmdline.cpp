/*
 * Builds Windows parameter strings and checks the text and folders that go into them. Three
 * quoting schemes stand side by side and are not interchangeable: nsis_escape, msi_escape and
 * windows_quote_argument treat quotes, backslashes and empty arguments differently.
 * join_parameters only puts spaces between its arguments, so they must already be escaped, while
 * windows_command_line quotes each argument itself and must be given raw ones. UTF-8 validation
 * and lossy repair share one scanner, sequence_at, whose sign tells good sequences from bad.
 */
#include "update/windows_cmdline.h"

#include <cstdint>

namespace zorvik::update {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or of the maximal ill-formed prefix
// (at least 1) as a negative number.
int sequence_at(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  int need = 0;
  // Only the first continuation byte has a narrowed range. That refuses overlong forms after E0
  // and F0, surrogates after ED, and values above U+10FFFF after F4.
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    const std::size_t at = i + static_cast<std::size_t>(k);
    // The k bytes before the failure form one bad prefix: E2 82 41 gives -2, so utf8_lossy writes
    // one replacement and resumes at 41.
    if (at >= s.size()) return -k;
    const std::uint8_t b = byte(at);
    const std::uint8_t low = k == 1 ? lo : 0x80;
    const std::uint8_t high = k == 1 ? hi : 0xBF;
    if (b < low || b > high) return -k;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const int n = sequence_at(text, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const int n = sequence_at(text, i);
    if (n > 0) {
      out.append(text.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append(REPLACEMENT);
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::optional<std::string> windows_folder(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  const std::string_view p = *value;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
#ifdef _WIN32
  constexpr bool SLASH_ROOTED = false;  // "\Windows" and "/Windows" hang on the current drive
#else
  constexpr bool SLASH_ROOTED = true;
#endif
  // A drive letter counts only with a separator after it: `C:\Windows` passes, while `C:` and
  // `C:Windows` depend on the drive's current folder and give nothing.
  const bool absolute =
      (SLASH_ROOTED && p.starts_with('/')) || p.starts_with("\\\\") ||
      (p.size() >= 3 && letter(p[0]) && p[1] == ':' && (p[2] == '\\' || p[2] == '/'));
  if (!absolute || !is_valid_utf8(p)) return std::nullopt;
  return value;
}

std::string nsis_escape(std::string_view arg) {
  // A slash forces quotes too, so `/S` comes out as `"/S"`.
  const bool quote = arg.empty() || arg.find_first_of("\t /") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    // The n backslashes before this quote are already in the output; n + 1 more make 2n + 1, which
    // reads back as n backslashes and a literal quote. So `a\"b` becomes `a\\\"b`.
    if (c == '"') out.append(backslashes + 1, '\\');
    backslashes = c == '\\' ? backslashes + 1 : 0;
    out += c;
  }
  if (quote) {
    // Doubles the trailing backslashes, which would otherwise escape the closing quote.
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string msi_escape(std::string_view arg) {
  std::string text = utf8_lossy(arg);
  if (text.empty()) return "\"\"\"\"";
  if (text.find_first_of(" \"") == std::string::npos) return text;
  std::string escaped;
  for (const char c : text) {
    if (c == '"') {
      escaped += "\"\"\"\"";
    } else {
      escaped += c;
    }
  }
  // For a flag such as `-a=b c` only the value is wrapped, giving `-a=""b c""`. Expanding quotes
  // adds no equals sign, so the first one found is still the argument's own.
  const std::size_t eq = escaped.find('=');
  if (escaped.front() == '-' && eq != std::string::npos) {
    return escaped.substr(0, eq) + "=\"\"" + escaped.substr(eq + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

std::string join_parameters(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out;
}

std::string windows_quote_argument(std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    // Backslashes are held back until the next character shows whether they must be doubled;
    // unlike in nsis_escape, none of the run has been written yet.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // At the end the run is doubled only if a closing quote follows: `a b\` becomes `"a b\\"`, while
  // `ab\` stays as it is.
  out.append(quote ? backslashes * 2 : backslashes, '\\');
  if (quote) out += '"';
  return out;
}

util::Result<std::string> windows_command_line(std::string_view program,
                                               const std::vector<std::string>& args) {
  std::string line = "\"";
  line.append(program).append("\"");
  for (const auto& arg : args) {
    // A NUL would cut the line short for any API that reads it as a C string, so it is refused
    // rather than passed on.
    if (arg.find('\0') != std::string::npos) return util::err("nul byte found in provided data");
    line += ' ';
    line += windows_quote_argument(arg);
  }
  if (program.find('\0') != std::string_view::npos)
    return util::err("nul byte found in provided data");
  return line;
}

}  // namespace zorvik::update
