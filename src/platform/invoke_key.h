#pragma once

// The per-run secret that every page call must carry. It lives only in the
// application object and in the bridge script's closure; it is never printed.

#include <string>
#include <string_view>

namespace platform {

// 32 random bytes from libsodium, as 64 lowercase hex digits.
std::string make_invoke_key();

// Constant-time comparison (for equal lengths).
bool invoke_key_matches(std::string_view expected, std::string_view given);

inline constexpr std::size_t INVOKE_KEY_HEX_LENGTH = 64;

}  // namespace platform
