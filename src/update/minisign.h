#pragma once

// Verification of minisign signatures (Ed25519 "Ed", and "ED" over the BLAKE2b-512
// hash of the data) with libsodium. Fails closed: anything unexpected is a failure.
//
// Key file: "untrusted comment: ..." then Base64 of "Ed" + key id (8) + key (32).
// Signature file: "untrusted comment: ...", Base64 of algorithm (2) + key id (8) +
// signature (64), "trusted comment: <text>", Base64 of the signature (64) over the
// signature bytes followed by <text>.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zorvik::update {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Parse the text of a key file (two lines, or the Base64 line alone) or of a
// signature file. Errors: "Invalid encoding in minisign data", or "This signature
// algorithm is not supported by this implementation" for a key that is not "Ed".
util::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
util::Result<MinisignSignature> parse_minisign_signature(std::string_view text);

using Blake2b512 = std::array<std::uint8_t, 64>;

// Algorithm, key id, data signature, then the trusted-comment signature. For a
// prehashed ("ED") signature, `data_hash` (the BLAKE2b-512 of exactly `data`,
// computed while the data arrived) saves hashing the data a second time.
util::Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                                   std::span<const std::uint8_t> data,
                                   const std::optional<Blake2b512>& data_hash = std::nullopt);

// BLAKE2b-512 over data given piece by piece.
class PackageHasher {
 public:
  PackageHasher();
  void update(std::span<const std::uint8_t> piece);
  Blake2b512 finish();

 private:
  alignas(64) unsigned char state_[384];
};

// Whether the Base64 signature text is a well-formed prehashed ("ED") signature
// file, i.e. whether hashing the package as it arrives will be of use.
bool signature_is_prehashed(std::string_view signature_base64);

// The update's whole signature check: both texts are Base64 of the files (decoder
// texts such as "Invalid symbol 33, offset 0." pass through), then verify_minisign,
// then the signed-version rule against `offered_version` (a "version:" part of the
// trusted comment must name the same version).
util::Result<void> verify_update_signature(
    std::string_view public_key_base64, std::string_view signature_base64,
    std::string_view offered_version, std::span<const std::uint8_t> data,
    const std::optional<Blake2b512>& data_hash = std::nullopt);

}  // namespace zorvik::update
