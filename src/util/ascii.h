#pragma once

// ASCII case, for the names that protocols and Windows compare without regard to it
// (header names, environment names, device names). Other bytes are left alone.

#include <algorithm>
#include <string_view>

namespace util {

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace util
