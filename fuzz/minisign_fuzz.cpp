// The minisign readers and the update's signature check, two ways (the first byte
// chooses):
//  - raw: the rest is the text of a key file or a signature file. With a key the
//    fuzzer does not hold the secret of, nothing it writes may verify; a key file
//    is accepted only when it holds exactly the configured key.
//  - signed: the rest is a trusted comment, an offered version and package bytes,
//    one per line. The target signs them with its own key, optionally changes one
//    thing, and checks the verdict: any change to a signed part fails, an untouched
//    signature passes unless the signed-version rule says otherwise, and the
//    prehashed check gives the same verdict with and without the hash computed
//    while the package arrived.

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "support/signing.h"
#include "update/source/minisign.h"
#include "util/base64.h"
#include "util/semver.h"

namespace {

using test_support::verify_base64;

bool signature_is_prehashed(std::string_view signature) {
  const auto decoded = zorvik::update::decode_signature_base64(signature);
  return decoded.ok() && decoded->algorithm == zorvik::update::ALGORITHM_PREHASHED;
}

test_support::TestKey make_key() {
  if (sodium_init() < 0) std::abort();
  test_support::TestKey key;
  std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
  seed.fill(0x5a);
  crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed.data());
  key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  return key;
}

const test_support::TestKey& key() {
  static const test_support::TestKey KEY = make_key();
  return KEY;
}

const std::vector<std::uint8_t> PACKAGE = test_support::bytes_of("package bytes");

void check_raw(std::string_view text) {
  const std::string key_base64 = key().public_key_base64();
  // As the Base64 texts the update check is given, and wrapped, so that the file
  // readers see the fuzzer's bytes whatever they are.
  for (const std::string& signature : {std::string(text), util::base64_encode(text)}) {
    signature_is_prehashed(signature);
    const auto verdict = verify_base64(key_base64, signature, "1.0.0", PACKAGE);
    FUZZ_REQUIRE(!verdict.ok() && !verdict.error().empty());
  }

  const std::string good_signature = test_support::sign_base64(key(), PACKAGE);
  for (const std::string& key_text : {std::string(text), util::base64_encode(text)}) {
    if (!verify_base64(key_text, good_signature, "1.0.0", PACKAGE).ok()) continue;
    const auto key_bytes = util::base64_decode(key_text);
    FUZZ_REQUIRE(key_bytes.ok());
    const auto parsed = zorvik::update::parse_minisign_public_key(
        std::string_view(reinterpret_cast<const char*>(key_bytes->data()), key_bytes->size()));
    FUZZ_REQUIRE(parsed.ok() && parsed->key == key().public_key && parsed->key_id == key().key_id);
  }

  if (auto parsed = zorvik::update::parse_minisign_signature(text); parsed.ok()) {
    FUZZ_REQUIRE(parsed->trusted_comment.find('\n') == std::string::npos);
  }
}

enum class Change {
  None,
  Package,
  SignatureLine,
  GlobalSignature,
  TrustedComment,
  UntrustedComment
};

std::size_t line_start(const std::string& file, int line) {
  std::size_t at = 0;
  for (int i = 0; i < line; ++i) at = file.find('\n', at) + 1;
  return at;
}

// Flips one bit of a byte of the given line (0-based), at `where` modulo its length.
void flip_in_line(std::string& file, int line, std::size_t where) {
  const std::size_t start = line_start(file, line);
  const std::size_t length = file.find('\n', start) - start;
  if (length == 0) {
    file.insert(start, "x");
    return;
  }
  file[start + where % length] ^= 0x01;
}

// What the signed-version rule decides where the decision is plain: no version
// part, the same text, or two different versions. None where it is not.
std::optional<bool> version_rule(std::string_view comment, std::string_view offered) {
  std::optional<std::string_view> signed_version;
  for (const auto part : fuzz::split(comment, '\t', comment.size() + 1)) {
    if (part.substr(0, 8) == "version:") {
      signed_version = part.substr(8);
      break;
    }
  }
  if (!signed_version || *signed_version == offered) return true;
  const auto a = util::parse_version_lenient_v(*signed_version);
  const auto b = util::parse_version_lenient_v(offered);
  if (a.ok() && b.ok() && !(*a == *b)) return false;
  return std::nullopt;
}

bool plain_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

void check_signed(std::uint8_t flags, std::uint8_t where, std::string_view rest) {
  const auto pieces = fuzz::split(rest, '\n', 3);
  const std::string_view comment = pieces[0];
  const std::string_view offered = pieces.size() > 1 ? pieces[1] : "1.0.0";
  const std::string_view package_text = pieces.size() > 2 ? pieces[2] : "";
  std::vector<std::uint8_t> package(package_text.begin(), package_text.end());

  test_support::SignOptions options;
  options.prehashed = (flags & 0x02) != 0;
  options.trusted_comment = std::string(comment);
  std::string file = test_support::sign_file(key(), package, options);

  const auto change = static_cast<Change>((flags >> 2) % 6);
  switch (change) {
    case Change::None:
      break;
    case Change::Package:
      if (package.empty()) {
        package.push_back(where);
      } else {
        package[where % package.size()] ^= 0x01;
      }
      break;
    case Change::SignatureLine:
      flip_in_line(file, 1, where);
      break;
    case Change::GlobalSignature:
      flip_in_line(file, 3, where);
      break;
    case Change::TrustedComment:
      // Past "trusted comment: ", so that the line keeps its prefix.
      file.insert(line_start(file, 2) + 17 + where % (comment.size() + 1), 1,
                  static_cast<char>(0x20 + where % 0x5f));
      break;
    case Change::UntrustedComment:
      file.insert(line_start(file, 1) - 1, " (relabelled)");
      break;
  }

  const std::string signature = util::base64_encode(file);
  const std::string key_base64 = key().public_key_base64();
  const auto verdict = verify_base64(key_base64, signature, offered, package);

  if (options.prehashed) {
    zorvik::update::PackageHasher hasher;
    const std::span<const std::uint8_t> bytes(package);
    hasher.update(bytes.first(bytes.size() / 2));
    hasher.update(bytes.subspan(bytes.size() / 2));
    const auto hashed = verify_base64(key_base64, signature, offered, package, hasher.finish());
    FUZZ_REQUIRE(hashed.ok() == verdict.ok());
    if (!verdict.ok()) FUZZ_REQUIRE(hashed.error() == verdict.error());
  }

  const bool untouched = change == Change::None || change == Change::UntrustedComment;
  if (!untouched) {
    FUZZ_REQUIRE(!verdict.ok());
    return;
  }
  // A comment of plain text survives the file's line structure unchanged.
  if (!plain_text(comment)) return;
  FUZZ_REQUIRE(signature_is_prehashed(signature) == options.prehashed);
  if (const auto expected = version_rule(comment, offered)) {
    FUZZ_REQUIRE(verdict.ok() == *expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  if ((data[0] & 0x01) == 0) {
    check_raw(fuzz::as_text(data + 1, size - 1));
  } else {
    check_signed(data[0], data[1], fuzz::as_text(data + 2, size - 2));
  }
  return 0;
}
