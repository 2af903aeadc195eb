/*
 * Accepts a non-empty, well-formed UTF-8 label of letters and digits from any script plus four
 * punctuation marks.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

#include "platform/app.h"

namespace platform {

bool is_valid_label(std::string_view label) {
  if (label.empty()) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(label.data());
  const auto length = static_cast<std::int32_t>(label.size());
  // ICU offsets are signed 32-bit, so a size changed by the cast is refused.
  if (static_cast<std::size_t>(length) != label.size()) return false;
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    if (c < 0) return false;  // malformed UTF-8
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (!u_isalnum(c)) return false;
  }
  return true;
}

}  // namespace platform
