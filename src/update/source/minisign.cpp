/*
 * Decodes minisign keys and signatures into fixed-size records and checks a package against them
 * with libsodium. Encoded text passes through Base64 decoding, a UTF-8 check, line splitting and a
 * record length check before a field is cut out of it. Decoding and verifying are separate stages:
 * a decoding failure stays inside its result until verify_update_signature returns it, ahead of
 * the cryptographic work. A package hash can be built piece by piece beforehand and handed in,
 * which spares a second pass over the data for prehashed signatures.
 */
#include "update/source/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "util/base64.h"
#include "util/semver.h"
#include "util/utf8.h"

namespace zorvik::update {

namespace {

constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
constexpr std::string_view UNSUPPORTED_ALGORITHM =
    "This signature algorithm is not supported by this implementation";
constexpr std::string_view KEY_MISMATCH =
    "The signature was created with a different key than the one provided";
constexpr std::string_view VERIFICATION_FAILED = "The signature verification failed";

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// Splits on '\n' and drops one '\r' per line, so CRLF text gives the same lines. Blank lines in
// the middle are kept and count, which matters because the parsers demand exact line counts:
// "a\n\nb\n" gives "a", "" and "b". The views point into `text`, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  // Blank lines at the end (a final newline) carry nothing.
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The Base64 record of one line, which must be exactly `size` bytes long.
std::optional<std::vector<std::uint8_t>> decode_record(std::string_view line, std::size_t size) {
  auto decoded = util::base64_decode(trim(line));
  // The exact size match is what lets take_field cut fields without a bounds check of its own.
  if (!decoded || decoded->size() != size) return std::nullopt;
  return std::move(decoded).value();
}

// Takes the next field off the front of a decoded record.
template <std::size_t N>
std::array<std::uint8_t, N> take_field(std::span<const std::uint8_t>& rest) {
  // At least N bytes must remain. Each call shortens `rest` from the front, so the order of calls
  // is the order of fields: a 42-byte key record leaves 40, then 32, then 0 bytes.
  std::array<std::uint8_t, N> field{};
  std::copy_n(rest.begin(), N, field.begin());
  rest = rest.subspan(N);
  return field;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A key or signature file given as Base64 of its text: decoded, then parsed.
template <typename Parse>
auto decode_base64_file(std::string_view base64, std::string_view what, std::string_view file,
                        Parse parse) -> decltype(parse(base64)) {
  auto bytes = util::base64_decode(base64);
  if (!bytes) return util::err(std::move(bytes).error());
  if (!util::is_valid_utf8(as_text(*bytes))) {
    return util::err(std::string(what) + " `" + std::string(base64) +
                     "` could not be decoded: it must be the Base64 text of the " +
                     std::string(file));
  }
  // The parser gets a view into `bytes`, which is gone after this return, so a parser has to copy
  // what it keeps. Both parsers here do, into arrays and a std::string.
  return parse(as_text(*bytes));
}

// Finds the first tab-separated part that starts with "version:" and compares the rest of it with
// the offer. For "timestamp:5\tversion:1.2.0" the first part ends at the tab and does not match;
// the second yields "1.2.0". A comment without such a part sets no version to compare and passes.
util::Result<void> check_signed_version(std::string_view trusted_comment,
                                        std::string_view offered_version) {
  std::optional<std::string_view> signed_version;
  std::string_view rest = trusted_comment;
  while (true) {
    const auto tab = rest.find('\t');
    const auto part = rest.substr(0, tab);
    if (part.rfind("version:", 0) == 0) {
      signed_version = part.substr(8);
      break;
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (!signed_version) return util::Ok{};
  const auto a = util::parse_version_lenient_v(*signed_version);
  const auto b = util::parse_version_lenient_v(offered_version);
  // Parsed versions decide when both sides parse; otherwise the two texts must be identical.
  const bool same = (a && b) ? *a == *b : *signed_version == offered_version;
  if (same) return util::Ok{};
  return util::err("The update was signed for version " + std::string(*signed_version) +
                   " but the update endpoint announced version " + std::string(offered_version) +
                   ". The endpoint response may have been tampered with to force installing a "
                   "different release.");
}

}  // namespace

util::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  const auto lines = split_lines(text);
  std::string_view key_line;
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].rfind(UNTRUSTED_PREFIX, 0) == 0) {
    key_line = lines[1];
  } else {
    return util::err(std::string(INVALID_ENCODING));
  }
  const auto record = decode_record(key_line, PUBLIC_KEY_RECORD_BYTES);
  if (!record) return util::err(std::string(INVALID_ENCODING));
  std::span<const std::uint8_t> fields(*record);
  // A key record must carry the "Ed" tag, although the same key also verifies "ED" signatures; the
  // prehashed tag is accepted in signatures only.
  if (take_field<ALGORITHM_BYTES>(fields) != ALGORITHM_LEGACY) {
    return util::err(std::string(UNSUPPORTED_ALGORITHM));
  }
  MinisignPublicKey key;
  key.key_id = take_field<KEY_ID_BYTES>(fields);
  key.key = take_field<PUBLIC_KEY_BYTES>(fields);
  return key;
}

util::Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto lines = split_lines(text);
  // The trusted prefix is matched with its trailing space because the text after it is signed: the
  // cut must fall on the exact byte, or the global signature would not hold.
  if (lines.size() != 4 || lines[0].rfind(UNTRUSTED_PREFIX, 0) != 0 ||
      lines[2].rfind(TRUSTED_PREFIX, 0) != 0) {
    return util::err(std::string(INVALID_ENCODING));
  }
  const auto record = decode_record(lines[1], SIGNATURE_RECORD_BYTES);
  // This line is a bare signature of 64 bytes, while the record above adds the algorithm and key
  // id and is 74 bytes long.
  const auto global = decode_record(lines[3], SIGNATURE_BYTES);
  if (!record || !global) return util::err(std::string(INVALID_ENCODING));
  std::span<const std::uint8_t> fields(*record);
  std::span<const std::uint8_t> global_fields(*global);
  MinisignSignature sig;
  // The algorithm is stored unjudged, so that verify_minisign can report a different key before an
  // unsupported algorithm.
  sig.algorithm = take_field<ALGORITHM_BYTES>(fields);
  sig.key_id = take_field<KEY_ID_BYTES>(fields);
  sig.signature = take_field<SIGNATURE_BYTES>(fields);
  sig.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  sig.global_signature = take_field<SIGNATURE_BYTES>(global_fields);
  return sig;
}

// The header holds the hash state as a raw buffer and does not include sodium.h. These checks stop
// the build if libsodium's state needs more room or stricter alignment than that buffer gives.
static_assert(sizeof(crypto_generichash_state) <= 384);
static_assert(alignof(crypto_generichash_state) <= 64);

PackageHasher::PackageHasher() {
  // sodium_init returns 1 when the library is already set up, so only a negative value is a
  // failure. A constructor has no result to carry it, so the process ends.
  if (sodium_init() < 0) std::abort();
  // The output length is a parameter of BLAKE2b itself, so it must equal the length asked for in
  // finish(); another length gives a different hash, not a shortened one.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0,
                          crypto_generichash_BYTES_MAX);
}

void PackageHasher::update(std::span<const std::uint8_t> piece) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_), piece.data(),
                            piece.size());
}

// Call this once, after the last update(): finalizing uses up the state, and another package needs
// a new hasher.
PackageHash PackageHasher::finish() {
  Blake2b512 hash{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), hash.data(),
                           hash.size());
  return PackageHash(hash);
}

namespace {

// Key id, algorithm, data signature, then the trusted-comment signature.
util::Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                                   std::span<const std::uint8_t> data,
                                   const std::optional<PackageHash>& data_hash) {
  if (sodium_init() < 0) return util::err(std::string(VERIFICATION_FAILED));
  // Another key's signature is reported as such, whatever algorithm it names.
  if (sig.key_id != key.key_id) return util::err(std::string(KEY_MISMATCH));
  const bool prehashed = sig.algorithm == ALGORITHM_PREHASHED;
  if (!prehashed && sig.algorithm != ALGORITHM_LEGACY) {
    return util::err(std::string(UNSUPPORTED_ALGORITHM));
  }

  int rc = -1;
  // The signed message is the 64-byte hash in the prehashed form and the package bytes themselves
  // in the legacy form. A supplied hash is therefore of no use to a legacy signature and is
  // ignored there.
  if (prehashed) {
    Blake2b512 hash{};
    if (data_hash) {
      hash = data_hash->bytes();
    } else {
      crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    }
    rc =
        crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    rc =
        crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return util::err(std::string(VERIFICATION_FAILED));

  // Rebuilds the message of the global signature. Including the data signature ties the comment to
  // this one package signature, so a comment cannot be moved to another; a 20-byte comment gives a
  // message of 84 bytes.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(),
                        sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0) {
    return util::err(std::string(VERIFICATION_FAILED));
  }
  return util::Ok{};
}

}  // namespace

DecodedPublicKey decode_public_key_base64(std::string_view public_key_base64) {
  return decode_base64_file(public_key_base64, "The public key", "public key file",
                            parse_minisign_public_key);
}

DecodedSignature decode_signature_base64(std::string_view signature_base64) {
  return decode_base64_file(signature_base64, "The signature", "package's signature file",
                            parse_minisign_signature);
}

util::Result<void> verify_update_signature(const DecodedPublicKey& key,
                                           const DecodedSignature& signature,
                                           std::string_view offered_version,
                                           std::span<const std::uint8_t> data,
                                           const std::optional<PackageHash>& data_hash) {
  if (!key) return util::err(key.error());
  if (!signature) return util::err(signature.error());
  if (auto verified = verify_minisign(*key, *signature, data, data_hash); !verified)
    return verified;
  // This must come last: until the global signature has held, the comment is unverified text and
  // must not decide which version was signed.
  return check_signed_version(signature->trusted_comment, offered_version);
}

}  // namespace zorvik::update
