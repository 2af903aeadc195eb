#include "update/install/zip_entry_name.h"

#include <string>

namespace zorvik::update {
namespace {

// A port number as Windows reads one: a digit, or a superscript one, two or three
// (U+00B9, U+00B2, U+00B3 in UTF-8).
bool is_port_number(std::string_view text) {
  if (text.size() == 1) return text[0] >= '0' && text[0] <= '9';
  return text == "\xC2\xB9" || text == "\xC2\xB2" || text == "\xC2\xB3";
}

bool names_device(std::string_view component) {
  // Windows reads the device from what comes before the first '.', and drops the
  // blanks that end it: "nul .txt" and "Com1." are devices as much as "NUL".
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  if (stem.size() < 3 || stem.size() > 7) return false;
  std::string upper(stem);
  for (auto& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$") {
    return true;
  }
  return (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         is_port_number(std::string_view(upper).substr(3));
}

}  // namespace

bool names_device_or_stream(std::string_view entry_name) {
  if (entry_name.find(':') != std::string_view::npos) return true;
  while (!entry_name.empty()) {
    const auto cut = entry_name.find_first_of("/\\");
    if (names_device(entry_name.substr(0, cut))) return true;
    if (cut == std::string_view::npos) break;
    entry_name.remove_prefix(cut + 1);
  }
  return false;
}

}  // namespace zorvik::update
