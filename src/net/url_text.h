#pragma once

// Byte-level helpers shared by the URL parser and its host parser: code point
// classes and percent-encode sets. The parser works on UTF-8
// bytes; every byte of a non-ASCII code point is above 0x7E and so belongs to
// every percent-encode set, which lets encoding go byte by byte.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/ascii.h"

namespace net::url_text {

enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

namespace detail {

constexpr bool in_set(EncodeSet set, unsigned char c) {
  if (c < 0x20 || c > 0x7E) return true;
  const auto in = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return in(" \"<>`");
    case EncodeSet::Query:
      return in(" \"#<>");
    case EncodeSet::SpecialQuery:
      return in(" \"#<>'");
    case EncodeSet::Path:
      return in(" \"#<>?^`{}");
    case EncodeSet::Userinfo:
      return in(" \"#<>?^`{}/:;=@[\\]|");
  }
  return true;
}

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    for (int s = 0; s <= static_cast<int>(EncodeSet::Userinfo); ++s) {
      if (in_set(static_cast<EncodeSet>(s), static_cast<unsigned char>(c))) {
        table[static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(table[static_cast<std::size_t>(c)] | (1u << s));
      }
    }
  }
  return table;
}

inline constexpr std::array<std::uint8_t, 256> ENCODE_TABLE = make_table();

}  // namespace detail

constexpr bool needs_encoding(EncodeSet set, unsigned char c) {
  return (detail::ENCODE_TABLE[c] >> static_cast<unsigned>(set)) & 1u;
}

inline void append_encoded(std::string& out, EncodeSet set, unsigned char c) {
  if (!needs_encoding(set, c)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  constexpr std::string_view hex = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(hex[c >> 4]);
  out.push_back(hex[c & 0xF]);
}

constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr int hex_value(int c) {
  return is_ascii_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}
using util::ascii_lower;

// Forbidden host code points (opaque hosts) and, with the C0 controls, '%'
// and DEL, forbidden domain code points.
constexpr bool is_forbidden_host(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
         c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '^' || c == '|';
}
constexpr bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Percent-decoding of bytes: "%" followed by two hex digits becomes that byte.
std::string percent_decode(std::string_view bytes);

}  // namespace net::url_text
