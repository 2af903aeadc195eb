// Decoding is strict, so whatever decodes encodes back to the very same text; any
// bytes encode to a text that decodes back to them. A refusal is one of the
// decoder's four texts.

#include <string>

#include "fuzz_check.h"
#include "util/base64.h"

namespace {

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  const auto decoded = util::base64_decode(text);
  if (decoded.ok()) {
    FUZZ_REQUIRE(util::base64_encode(*decoded) == text);
  } else {
    const std::string& error = decoded.error();
    FUZZ_REQUIRE(starts_with(error, "Invalid symbol ") ||
                 starts_with(error, "Invalid last symbol ") ||
                 starts_with(error, "Invalid input length: ") || error == "Invalid padding");
  }

  const std::string encoded = util::base64_encode(text);
  FUZZ_REQUIRE(encoded.size() == (size + 2) / 3 * 4);
  const auto back = util::base64_decode(encoded);
  FUZZ_REQUIRE(back.ok() && std::string(back->begin(), back->end()) == text);
  return 0;
}
