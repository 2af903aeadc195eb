#include "support/signing.h"

#include <sodium.h>

#include <cstdlib>

#include "util/base64.h"

namespace test_support {

TestKey TestKey::generate() {
  if (sodium_init() < 0) std::abort();
  TestKey key;
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  randombytes_buf(key.key_id.data(), key.key_id.size());
  return key;
}

std::string TestKey::public_key_file() const {
  std::vector<std::uint8_t> bin{'E', 'd'};
  bin.insert(bin.end(), key_id.begin(), key_id.end());
  bin.insert(bin.end(), public_key.begin(), public_key.end());
  return "untrusted comment: minisign public key\n" + util::base64_encode(bin) + "\n";
}

std::string TestKey::public_key_base64() const { return util::base64_encode(public_key_file()); }

std::string sign_file(const TestKey& key, std::span<const std::uint8_t> data,
                      const SignOptions& options) {
  std::array<std::uint8_t, 64> sig{};
  if (options.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), key.secret_key.data());
  } else {
    crypto_sign_detached(sig.data(), nullptr, data.data(), data.size(), key.secret_key.data());
  }
  std::vector<std::uint8_t> bin;
  if (options.algorithm_override != std::array<std::uint8_t, 2>{}) {
    bin.assign(options.algorithm_override.begin(), options.algorithm_override.end());
  } else if (options.prehashed) {
    bin = {'E', 'D'};
  } else {
    bin = {'E', 'd'};
  }
  bin.insert(bin.end(), key.key_id.begin(), key.key_id.end());
  bin.insert(bin.end(), sig.begin(), sig.end());

  std::vector<std::uint8_t> global_message(sig.begin(), sig.end());
  global_message.insert(global_message.end(), options.trusted_comment.begin(),
                        options.trusted_comment.end());
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(),
                       key.secret_key.data());
  return "untrusted comment: signature from minisign secret key\n" + util::base64_encode(bin) +
         "\ntrusted comment: " + options.trusted_comment + "\n" + util::base64_encode(global) +
         "\n";
}

std::string sign_base64(const TestKey& key, std::span<const std::uint8_t> data,
                        const SignOptions& options) {
  return util::base64_encode(sign_file(key, data, options));
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

util::Result<void> verify_base64(std::string_view public_key_base64,
                                 std::string_view signature_base64,
                                 std::string_view offered_version,
                                 std::span<const std::uint8_t> data,
                                 const std::optional<zorvik::update::PackageHash>& hash) {
  return zorvik::update::verify_update_signature(
      zorvik::update::decode_public_key_base64(public_key_base64),
      zorvik::update::decode_signature_base64(signature_base64), offered_version, data, hash);
}

}  // namespace test_support
