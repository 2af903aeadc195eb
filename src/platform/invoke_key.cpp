#include "platform/invoke_key.h"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace platform {

std::string make_invoke_key() {
  if (sodium_init() < 0) {
    // Without a random source the bridge cannot be secured; nothing sensible can follow.
    std::fputs("libsodium could not be initialised\n", stderr);
    std::abort();
  }
  std::array<unsigned char, INVOKE_KEY_HEX_LENGTH / 2> raw{};
  randombytes_buf(raw.data(), raw.size());
  std::array<char, INVOKE_KEY_HEX_LENGTH + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  sodium_memzero(raw.data(), raw.size());
  return std::string(hex.data(), INVOKE_KEY_HEX_LENGTH);
}

bool invoke_key_matches(std::string_view expected, std::string_view given) {
  if (expected.size() != given.size() || expected.empty()) return false;
  return sodium_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

}  // namespace platform
