/*
 * Converts between bytes and Base64 text through an alphabet and its inverse table, which is built
 * at compile time. Encoding turns each three bytes into four symbols and pads the remainder.
 * Decoding checks the whole text before it produces a byte, in the order symbols, length, padding,
 * unused bits; the first failure found is the one reported, and the unpacking loop can then trust
 * every table lookup.
 */
#include "util/base64.h"

#include <array>

namespace util {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t INVALID = 0xff;
constexpr char PAD = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  // Zero is the value of 'A', so unused slots need a marker outside 0 to 63.
  for (auto& entry : table) entry = INVALID;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(ALPHABET[i])] = i;
  return table;
}
constexpr auto TABLE = make_table();

std::string symbol_error(const char* what, unsigned char byte, std::size_t offset) {
  return std::string(what) + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            std::uint32_t{bytes[i + 2]};
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += PAD;
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Symbols first: every byte before the padding must be in the alphabet, and the
  // padding, once begun, runs to the end.
  std::size_t data_len = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == PAD) {
      data_len = i;
      for (std::size_t j = i; j < text.size(); ++j) {
        // The error names the first padding sign, not the byte that follows it: `QQ=A` reports
        // byte 61 at offset 2.
        if (text[j] != PAD) return err(symbol_error("Invalid symbol ", PAD, i));
      }
      break;
    }
    if (TABLE[byte] == INVALID) return err(symbol_error("Invalid symbol ", byte, i));
  }
  const std::size_t pad_len = text.size() - data_len;
  // A single leftover symbol carries 6 bits, too few for a byte. The length reported leaves the
  // padding out.
  if (data_len % 4 == 1) return err("Invalid input length: " + std::to_string(data_len));
  // Canonical padding: exactly what completes the last quad, never more.
  if ((data_len + pad_len) % 4 != 0 || pad_len > 2 || (data_len % 4 == 0 && pad_len != 0)) {
    return err("Invalid padding");
  }
  const std::size_t tail = data_len % 4;
  if (tail != 0) {
    const std::size_t last = data_len - 1;
    const auto byte = static_cast<unsigned char>(text[last]);
    // Two tail symbols hold 12 bits for one byte, leaving 4 unused; three hold 18 for two bytes,
    // leaving 2. Those bits must be zero, or several texts would decode to the same bytes: `QQ==`
    // is 0x41, but `QR==` is refused at offset 1.
    const std::uint8_t unused_bits_mask = tail == 2 ? 0x0f : 0x03;
    if ((TABLE[byte] & unused_bits_mask) != 0) {
      return err(symbol_error("Invalid last symbol ", byte, last));
    }
  }

  std::vector<std::uint8_t> out;
  out.reserve(data_len / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    // Bits already written are never cleared; they drift off the top of the unsigned accumulator,
    // and the mask below ignores them. At most 12 bits are pending at once.
    acc = (acc << 6) | TABLE[static_cast<unsigned char>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace util
