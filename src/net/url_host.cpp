/*
 * Turns the raw host text of a URL into its serialized form or an error kind. Bracketed text goes
 * through the IPv6 parser and serializer, and the host of a non-special scheme is only checked and
 * encoded. Any other host is percent-decoded, mapped to ASCII, checked for forbidden characters
 * and, if it ends in a number, read as IPv4. That order matters, because digits, dots and
 * forbidden characters may appear only after decoding and mapping. Apart from the IDNA processor,
 * nothing is kept between calls.
 */
#include "net/url_host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "net/url_text.h"
#include "util/utf8.h"

namespace net::url_host {
namespace {

using url_text::is_ascii_digit;
using url_text::is_ascii_hex;

using HostResult = util::Result<std::string, UrlErrorKind>;

// --- IPv4 ------------------------------------------------------------------

// Values saturate above 2^32 so that long digit runs cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // The prefix picks the radix: "0x1f" is 31 and "017" is 15. A bare "0x" leaves no digits and
  // counts as 0, as does a plain "0", which has no second character and stays decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  // The cap lies above the largest limit parse_ipv4 tests, 2^32, so a capped number is still
  // rejected there. The next step computes at most 2^33 * 16 + 15, far inside 64 bits.
  constexpr std::uint64_t cap = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (const char ch : input) {
    unsigned digit = 0;
    if (radix == 16) {
      if (!is_ascii_hex(ch)) return std::nullopt;
      digit = static_cast<unsigned>(url_text::hex_value(ch));
    } else {
      if (!is_ascii_digit(ch)) return std::nullopt;
      digit = static_cast<unsigned>(ch - '0');
      if (digit >= radix) return std::nullopt;
    }
    value = value * radix + digit;
    if (value > cap) value = cap;
  }
  return value;
}

// Returns at least one part, so callers may use back() without a check. "1.2." gives "1", "2" and
// "".
std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// counts as well.
bool ends_in_a_number(std::string_view input) {
  // Only the last one or two labels matter; avoid splitting long hosts.
  if (!input.empty() && input.back() == '.') {
    input.remove_suffix(1);
  }
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (const char ch : last) digits = digits && is_ascii_digit(ch);
    // Digits alone are enough, even when they form no valid number: "a.09" is sent to parse_ipv4
    // and fails there instead of passing as a domain. The call below adds the hexadecimal labels
    // such as "0x1f".
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

util::Result<std::string, UrlErrorKind> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  // Drops the empty part that a trailing dot leaves. An empty part elsewhere, as in "1..2", stays
  // and fails as a number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return util::Err{UrlErrorKind::InvalidIpv4Address};
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto number = parse_ipv4_number(parts[i]);
    if (!number) return util::Err{UrlErrorKind::InvalidIpv4Address};
    numbers[i] = *number;
  }
  const std::size_t n = parts.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (numbers[i] > 255) return util::Err{UrlErrorKind::InvalidIpv4Address};
  }
  if (numbers[n - 1] >= (std::uint64_t{1} << (8 * (5 - n)))) {
    return util::Err{UrlErrorKind::InvalidIpv4Address};
  }
  std::uint64_t address = numbers[n - 1];
  for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// --- IPv6 ------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6_pieces(std::string_view input) {
  // Takes the text between the brackets. `piece` is the next slot to fill, and `compress` is the
  // slot right after the zero that stands for "::", or -1 while none was seen.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Reading past the end gives -1, which equals no byte, so the lookahead below needs no bounds
  // checks.
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    // Checked before a piece is written, which keeps the index within 0 to 7.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // The first colon of "::" was consumed after the previous piece, so a colon here is the
      // second one. Only one "::" is allowed, as two would leave the number of zeros in each open.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(url_text::hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal were the start of a dotted IPv4 tail, so they are read
      // again as decimal.
      p -= length;
      // The IPv4 tail fills two pieces, so it can start no later than slot 6.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: 1.2 becomes 1 * 0x100 + 2 = 0x102. `piece` moves on
        // after the second and the fourth number.
        address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(
            address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something, so "1:2:3:4:5:6:7:" fails.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces after "::" to the end, last one first. "1::2" has filled slots 0 and 2 with
    // compress = 2 and piece = 3, so one swap puts the 2 into slot 7 and leaves zeros between.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1;
  // Starting at 1 keeps a single zero piece from being compressed, and the strict comparison below
  // lets the first of two equally long runs win.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  constexpr std::string_view hex = "0123456789abcdef";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    const std::uint16_t value = address[static_cast<std::size_t>(i)];
    if (ignore_zero && value == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // After an earlier piece its separating colon is already written, so one more completes
      // "::". At the very start both are needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (value >> shift) & 0xFu;
      // Leading zeros are dropped but the last digit is written regardless: 0x00a0 gives "a0" and
      // 0 gives "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(hex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// --- domains -----------------------------------------------------------------

// One UTS #46 processor with the URL Standard's options, opened on first use
// and never closed: ICU documents it as immutable and safe to share between
// threads, and leaving it open keeps exit free of destructor ordering.
const UIDNA* idna_processor() {
  // The initializer runs once even when several threads arrive together. A failure is kept too:
  // the pointer stays null and each later non-ASCII domain is refused.
  static const UIDNA* const processor = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* opened = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_FAILURE(status) ? nullptr : opened;
  }();
  return processor;
}

// ICU reports these although the URL Standard turns their checks off
// (CheckHyphens=false, VerifyDnsLength=false).
constexpr std::uint32_t ignored_idna_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (const char ch : domain) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) {
    // ASCII domains are only lowercased: ASCII "xn--" labels are not checked.
    std::string out = domain;
    for (char& ch : out) ch = url_text::ascii_lower(ch);
    return out;
  }
  const UIDNA* processor = idna_processor();
  if (processor == nullptr) return std::nullopt;
  // Percent-decoding may have produced bytes that are not UTF-8, although the URL text itself was.
  const std::string name = util::utf8_lossy(domain);
  // ICU takes lengths as int32_t. This bound keeps both the name and the slightly larger first
  // buffer within that type.
  if (name.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
  std::string out(name.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(processor, name.data(), static_cast<int32_t>(name.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU still returns the length it needs, so the second attempt gets a buffer of
    // exactly that size. Having no room for a terminating NUL is only a warning to ICU, not a
    // failure.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~ignored_idna_errors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// Nothing is decoded, lowercased or read as an IPv4 address here, and empty input gives an empty
// host.
HostResult parse_opaque_host(std::string_view input) {
  for (const char ch : input) {
    if (url_text::is_forbidden_host(static_cast<unsigned char>(ch))) {
      return util::Err{UrlErrorKind::InvalidDomainCharacter};
    }
  }
  std::string out;
  out.reserve(input.size());
  for (const char ch : input) {
    url_text::append_encoded(out, url_text::EncodeSet::C0Control, static_cast<unsigned char>(ch));
  }
  return out;
}

}  // namespace

HostResult parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return util::Err{UrlErrorKind::InvalidIpv6Address};
    const auto pieces = parse_ipv6_pieces(input.substr(1, input.size() - 2));
    if (!pieces) return util::Err{UrlErrorKind::InvalidIpv6Address};
    return serialize_ipv6(*pieces);
  }
  if (!special) return parse_opaque_host(input);
  auto ascii = domain_to_ascii(url_text::percent_decode(input));
  if (!ascii) return util::Err{UrlErrorKind::IdnaError};
  // Input that was not empty can still end up here, because the mapping removes some characters,
  // such as a soft hyphen.
  if (ascii->empty()) return util::Err{UrlErrorKind::EmptyHost};
  for (const char ch : *ascii) {
    if (url_text::is_forbidden_domain(static_cast<unsigned char>(ch))) {
      return util::Err{UrlErrorKind::InvalidDomainCharacter};
    }
  }
  // There is no way back to a domain from here: "1.2.3.4.5" ends in a number, has too many parts
  // and fails.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return std::move(*ascii);
}

}  // namespace net::url_host
