#pragma once

// The one reading of a Content-Length value: visible ASCII or tab only, one
// optional leading '+', then one or more digits (leading zeros fine), at most
// 2^64-1. Anything else is no length at all.

#include <cstdint>
#include <optional>
#include <string_view>

namespace net {

std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace net
