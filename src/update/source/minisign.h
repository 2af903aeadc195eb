#pragma once

// Verification of minisign signatures (Ed25519 "Ed", and "ED" over the BLAKE2b-512
// hash of the data) with libsodium. Fails closed: anything unexpected is a failure.
//
// Key file: "untrusted comment: ..." then Base64 of the public-key record.
// Signature file: "untrusted comment: ...", Base64 of the signature record,
// "trusted comment: <text>", Base64 of the global signature over the record's
// signature followed by <text>.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zorvik::update {

inline constexpr std::size_t ALGORITHM_BYTES = 2;
inline constexpr std::size_t KEY_ID_BYTES = 8;
inline constexpr std::size_t PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t SIGNATURE_BYTES = 64;
inline constexpr std::size_t BLAKE2B_512_BYTES = 64;

using SignatureAlgorithm = std::array<std::uint8_t, ALGORITHM_BYTES>;
using KeyId = std::array<std::uint8_t, KEY_ID_BYTES>;
using Ed25519PublicKey = std::array<std::uint8_t, PUBLIC_KEY_BYTES>;
using Ed25519Signature = std::array<std::uint8_t, SIGNATURE_BYTES>;
using Blake2b512 = std::array<std::uint8_t, BLAKE2B_512_BYTES>;

inline constexpr SignatureAlgorithm ALGORITHM_LEGACY{'E', 'd'};
inline constexpr SignatureAlgorithm ALGORITHM_PREHASHED{'E', 'D'};

// The key line's record: algorithm, key id, key.
inline constexpr std::size_t PUBLIC_KEY_RECORD_BYTES =
    ALGORITHM_BYTES + KEY_ID_BYTES + PUBLIC_KEY_BYTES;
// The signature line's record: algorithm, key id, signature.
inline constexpr std::size_t SIGNATURE_RECORD_BYTES =
    ALGORITHM_BYTES + KEY_ID_BYTES + SIGNATURE_BYTES;

struct MinisignPublicKey {
  KeyId key_id{};
  Ed25519PublicKey key{};
};

struct MinisignSignature {
  SignatureAlgorithm algorithm{};
  KeyId key_id{};
  Ed25519Signature signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  Ed25519Signature global_signature{};
};

// Parse the text of a key file (two lines, or the Base64 line alone) or of a
// signature file. Errors: "Invalid encoding in minisign data", or "This signature
// algorithm is not supported by this implementation" for a key that is not "Ed".
util::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
util::Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// The BLAKE2b-512 of a package. Only PackageHasher makes one, so a hash handed to
// the verifier was computed over bytes, not written in.
class PackageHash {
 public:
  const Blake2b512& bytes() const { return bytes_; }

 private:
  friend class PackageHasher;
  explicit PackageHash(const Blake2b512& bytes) : bytes_(bytes) {}
  Blake2b512 bytes_;
};

// BLAKE2b-512 over data given piece by piece.
class PackageHasher {
 public:
  PackageHasher();
  void update(std::span<const std::uint8_t> piece);
  PackageHash finish();

 private:
  alignas(64) unsigned char state_[384];
};

// The updater's public key and a release's signature as the update service and the
// configuration give them: Base64 of the key file and of the signature file. Decoder
// texts such as "Invalid symbol 33, offset 0." pass through. Each is decoded once; a
// failure is kept and told when a package is verified.
using DecodedPublicKey = util::Result<MinisignPublicKey>;
using DecodedSignature = util::Result<MinisignSignature>;
DecodedPublicKey decode_public_key_base64(std::string_view public_key_base64);
DecodedSignature decode_signature_base64(std::string_view signature_base64);

// The update's whole signature check: the key's decoding failure, then the
// signature's, then key id, algorithm, data signature and trusted-comment
// signature, then the signed-version rule against
// `offered_version` (a "version:" part of the trusted comment must name the same
// version). For a prehashed ("ED") signature, `data_hash` (the hash of exactly
// `data`, computed while the data arrived) saves hashing the data a second time.
util::Result<void> verify_update_signature(
    const DecodedPublicKey& key, const DecodedSignature& signature,
    std::string_view offered_version, std::span<const std::uint8_t> data,
    const std::optional<PackageHash>& data_hash = std::nullopt);

}  // namespace zorvik::update
