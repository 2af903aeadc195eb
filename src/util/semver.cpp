/*
 * Reads version text into a Version, writes it back and puts versions in order. A Parser makes one
 * pass over the text: three numbers with dots between them, an optional pre-release list, an
 * optional build list, then the end. Each step moves pos_ past what it accepted, and the first
 * error ends the run. compare_versions goes from the numbers to the pre-release to the build list
 * and stops at the first difference. Numeric identifiers stay text throughout, so they may have
 * more digits than an integer type can hold.
 */
#include "util/semver.h"

#include <algorithm>
#include <limits>

#include "util/join.h"

namespace util {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

std::string describe_char(char c) {
  // Goes through unsigned char because a plain char may be negative: 0xE4 prints as "byte 228".
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return std::string("'") + c + "'";
  return "byte " + std::to_string(byte);
}

// Holds a view, not a copy, so the text must outlive the parser. One object serves one run(), as
// pos_ is not reset.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Version> run() {
    if (text_.empty()) return err("empty string, expected a semver version");
    Version v;
    auto major = number("major");
    if (!major) return Err{major.error()};
    v.major = *major;
    if (auto dot = expect_dot("major"); !dot) return Err{dot.error()};
    auto minor = number("minor");
    if (!minor) return Err{minor.error()};
    v.minor = *minor;
    if (auto dot = expect_dot("minor"); !dot) return Err{dot.error()};
    auto patch = number("patch");
    if (!patch) return Err{patch.error()};
    v.patch = *patch;
    // A '-' starts the pre-release only here; inside an identifier it is an ordinary character, so
    // "1.2.3-a-b" has the single identifier "a-b".
    if (pos_ < text_.size() && text_[pos_] == '-') {
      ++pos_;
      auto pre = identifiers("pre-release identifier", true);
      if (!pre) return Err{pre.error()};
      v.pre = std::move(*pre);
    }
    if (pos_ < text_.size() && text_[pos_] == '+') {
      ++pos_;
      // Build identifiers may have leading zeros: "1.2.3+01" is accepted, "1.2.3-01" is not.
      auto build = identifiers("build metadata", false);
      if (!build) return Err{build.error()};
      v.build = std::move(*build);
    }
    // Leftover text is an error, and the message names the last part read: "1.2.3 " fails after
    // the patch number, "1.2.3+a+b" after the build metadata.
    if (pos_ < text_.size()) {
      return err("unexpected character " + describe_char(text_[pos_]) + " after " +
                 (v.build.empty()
                      ? (v.pre.empty() ? "patch version number" : "pre-release identifier")
                      : "build metadata"));
    }
    return v;
  }

 private:
  Result<std::uint64_t> number(const char* part) {
    const std::string what = std::string(part) + " version number";
    if (pos_ >= text_.size()) return err("unexpected end of input while parsing " + what);
    if (!is_digit(text_[pos_])) {
      return err("unexpected character " + describe_char(text_[pos_]) + " while parsing " + what);
    }
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tested before the multiplication, which would wrap around. For digit 6 the bound is
      // (18446744073709551615 - 6) / 10 = 1844674407370955160, so a value of 1844674407370955161
      // is refused.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        return err("value of " + what + " exceeds u64::MAX");
      }
      value = value * 10 + digit;
      ++pos_;
    }
    // A lone "0" passes, "01" does not. This runs after the loop, so a number that is too large is
    // reported as that first.
    if (text_[start] == '0' && pos_ - start > 1) return err("invalid leading zero in " + what);
    return value;
  }

  Result<void> expect_dot(const char* after) {
    if (pos_ >= text_.size()) {
      // `after` is the part just read, so the missing one is the next: "1" fails while parsing the
      // minor number.
      return err(std::string("unexpected end of input while parsing ") +
                 (std::string_view(after) == "major" ? "minor" : "patch") + " version number");
    }
    if (text_[pos_] != '.') {
      return err("unexpected character " + describe_char(text_[pos_]) + " after " + after +
                 " version number, expected '.'");
    }
    ++pos_;
    return Ok{};
  }

  // Starts just past the '-' or '+' and stops at the first character that cannot continue the
  // list, leaving it for run() to judge.
  Result<std::vector<std::string>> identifiers(const std::string& what, bool numeric_strict) {
    std::vector<std::string> out;
    while (true) {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
      std::string_view ident = text_.substr(start, pos_ - start);
      if (ident.empty()) {
        // "1.2.3-", "1.2.3-a..b" and "1.2.3-+b" count as empty segments; another character in that
        // place is reported as unexpected.
        if (pos_ < text_.size() && text_[pos_] != '.' && text_[pos_] != '+') {
          return err("unexpected character " + describe_char(text_[pos_]) + " in " + what);
        }
        return err("empty identifier segment in " + what);
      }
      // "0" and "0a" pass, "01" does not.
      if (numeric_strict && ident.size() > 1 && ident[0] == '0' && all_digits(ident)) {
        return err("invalid leading zero in " + what);
      }
      out.emplace_back(ident);
      if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        continue;
      }
      return out;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Numeric identifiers compared by value without parsing (they may exceed 64 bits).
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
  while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
  // Without leading zeros, more digits mean a larger number, so "10" is above "9"; equal lengths
  // compare as text.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  // std::string_view::compare uses char_traits<char>, which compares as unsigned char.
  return a.compare(b) <=> 0;
}

// Identifier by identifier: numeric ones by value (build metadata then breaks a tie
// by length, so "01" follows "1"), numeric before alphanumeric, alphanumeric ones
// by their bytes; then the longer list last.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b,
                                         bool numeric_tie_by_length) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool an = all_digits(a[i]);
    const bool bn = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (an && bn) {
      c = compare_numeric(a[i], b[i]);
      // Keeps the order in step with ==, which tells "01" from "1".
      if (c == 0 && numeric_tie_by_length) c = a[i].size() <=> b[i].size();
    } else if (an != bn) {
      c = an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = compare_bytes(a[i], b[i]);
    }
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

std::strong_ordering compare_pre(const std::vector<std::string>& a,
                                 const std::vector<std::string>& b) {
  // A version without a pre-release ranks above one with a pre-release.
  if (a.empty() || b.empty()) return b.size() <=> a.size();
  // Parsed pre-release numbers have no leading zeros, so equal values have equal texts and need no
  // tie-break.
  return compare_identifiers(a, b, false);
}

}  // namespace

std::string Version::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out.append("-").append(join(pre, "."));
  if (!build.empty()) out.append("+").append(join(build, "."));
  return out;
}

Result<Version> parse_version(std::string_view text) { return Parser(text).run(); }

Result<Version> parse_version_lenient_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return parse_version(text);
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (auto c = compare_pre(a.pre, b.pre); c != 0) return c;
  return compare_identifiers(a.build, b.build, true);
}

}  // namespace util
