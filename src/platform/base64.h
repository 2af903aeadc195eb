#pragma once

// Standard base64 (with padding) for the bridge's byte bodies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::string base64_encode(const std::vector<std::uint8_t>& bytes);
// nullopt when the text is not canonical padded base64.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace platform
