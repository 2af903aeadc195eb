#pragma once

// UTF-8 as the Encoding Standard reads it: no overlong forms, no surrogates,
// nothing above U+10FFFF.

#include <string>
#include <string_view>

namespace util {

bool is_valid_utf8(std::string_view bytes);

// The bytes with each ill-formed subsequence replaced by U+FFFD, one replacement
// per maximal subpart (the offending byte, if any, starts the next sequence).
std::string utf8_lossy(std::string_view bytes);

}  // namespace util
