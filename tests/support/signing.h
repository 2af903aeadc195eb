#pragma once

// Minisign-format keys and signatures made at test time with libsodium, the way
// the minisign tool writes them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/source/minisign.h"
#include "util/result.h"

namespace test_support {

struct TestKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};

  static TestKey generate();
  // The two-line public key file, and its Base64 (the updater's key setting).
  std::string public_key_file() const;
  std::string public_key_base64() const;
};

struct SignOptions {
  bool prehashed = true;  // "ED"; false gives the legacy "Ed"
  std::string trusted_comment = "timestamp:1700000000\tfile:package.exe";
  std::array<std::uint8_t, 2> algorithm_override{};  // {0,0} = none
};

// The four-line signature file.
std::string sign_file(const TestKey& key, std::span<const std::uint8_t> data,
                      const SignOptions& options = {});
// Base64 of the signature file (the manifest's `signature`).
std::string sign_base64(const TestKey& key, std::span<const std::uint8_t> data,
                        const SignOptions& options = {});

std::vector<std::uint8_t> bytes_of(const std::string& text);

// The update's signature check as the update source makes it, from the Base64
// texts of the key file and the signature file.
util::Result<void> verify_base64(std::string_view public_key_base64,
                                 std::string_view signature_base64,
                                 std::string_view offered_version,
                                 std::span<const std::uint8_t> data,
                                 const std::optional<zorvik::update::PackageHash>& hash = {});

}  // namespace test_support
