/*
 * Decodes percent escapes in one left-to-right pass without rescanning its output, so "%2541"
 * becomes "%41", not "A".
 */
#include "net/url_text.h"

namespace net::url_text {

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The bounds test comes before both digit reads; a cut-off "%4" stays literal.
    if (bytes[i] == '%' && i + 2 < bytes.size() && is_ascii_hex(bytes[i + 1]) &&
        is_ascii_hex(bytes[i + 2])) {
      out.push_back(static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

}  // namespace net::url_text
