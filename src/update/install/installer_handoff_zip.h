#pragma once

// Extraction of a ZIP package (libzip, from memory) into the working folder.
// Entry names that are absolute, climb out with "..", or name a Windows device or a
// stream refuse the whole archive before anything is written.

#include <cstdint>
#include <span>
#include <string>

#include "util/result.h"

namespace zorvik::update {

// Errors: "invalid Zip archive: <detail>" or "unsupported Zip archive: <detail>",
// or an I/O text for a file that cannot be written.
util::Result<void> extract_zip(std::span<const std::uint8_t> archive, const std::string& folder);

}  // namespace zorvik::update
