#pragma once

// Standard-alphabet Base64 ("A-Z a-z 0-9 + /") with canonical "=" padding.
// Decoding is strict and its failure texts name the offending byte and place:
//   "Invalid symbol <byte>, offset <index>."
//   "Invalid input length: <length>"
//   "Invalid last symbol <byte>, offset <index>."
//   "Invalid padding"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace util {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace util
