#pragma once

// Entry names that Windows would not take for a file in the working folder.

#include <string_view>

namespace zorvik::update {

// True when a component of the entry name (split at '/' and '\') names a device
// (CON, PRN, AUX, NUL, COM0-9, LPT0-9 and COM/LPT with a superscript 1, 2 or 3,
// CONIN$, CONOUT$; without regard to ASCII case, whatever follows a '.', and with
// trailing blanks) or holds ':', which names a stream of a file or a drive.
bool names_device_or_stream(std::string_view entry_name);

}  // namespace zorvik::update
