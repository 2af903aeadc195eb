#pragma once

// The bridge's secrets. The per-run invoke key, which every page call must carry,
// lives only in the application object and in the channel script's closure. Each
// document's token names the document that made a call: it is drawn when the
// document begins and lives only in the core and in that document's channel. Neither
// is ever printed.

#include <string>
#include <string_view>

namespace platform {

inline constexpr std::size_t INVOKE_KEY_HEX_LENGTH = 64;
inline constexpr std::size_t DOCUMENT_TOKEN_HEX_LENGTH = 32;

// 32 random bytes from libsodium, as 64 lowercase hex digits.
std::string make_invoke_key();

// 16 random bytes from libsodium, as 32 lowercase hex digits.
std::string make_document_token();

// Constant-time comparison (for equal lengths); an empty `expected` matches nothing.
bool invoke_key_matches(std::string_view expected, std::string_view given);

}  // namespace platform
