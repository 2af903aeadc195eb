#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Replaces the file with `bytes`; throws when it cannot be written.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace test_support
