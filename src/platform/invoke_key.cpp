/*
 * Draws the bridge's random secrets as hex text and compares a given key with the expected one
 * without revealing where they differ.
 */
#include "platform/invoke_key.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

std::string random_hex(std::size_t hex_length) {
  if (sodium_init() < 0) {
    // Without a random source the bridge cannot be secured; nothing sensible can follow.
    std::fputs("libsodium could not be initialised\n", stderr);
    std::abort();
  }
  // hex_length must be even: 64 digits take 32 bytes, while 5 would leave a NUL as the last
  // character.
  std::vector<unsigned char> raw(hex_length / 2);
  randombytes_buf(raw.data(), raw.size());
  // One extra byte for the terminating NUL that sodium_bin2hex writes.
  std::vector<char> hex(hex_length + 1);
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  sodium_memzero(raw.data(), raw.size());
  std::string text(hex.data(), hex_length);
  sodium_memzero(hex.data(), hex.size());
  return text;
}

}  // namespace

std::string make_invoke_key() { return random_hex(INVOKE_KEY_HEX_LENGTH); }

std::string make_document_token() { return random_hex(DOCUMENT_TOKEN_HEX_LENGTH); }

bool invoke_key_matches(std::string_view expected, std::string_view given) {
  // sodium_memcmp reads the same number of bytes from both, so the sizes must agree first.
  if (expected.size() != given.size() || expected.empty()) return false;
  return sodium_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

}  // namespace platform
