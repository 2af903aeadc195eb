#pragma once

// Builds ZIP archives in memory for the hand-off tests (libzip, written independently
// of the reader under test), with any entry names, hostile ones included.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test {

// Entries are (name, content); a name ending in '/' is a folder.
std::vector<std::uint8_t> make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace test
