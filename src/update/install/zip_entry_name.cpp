#include "update/install/zip_entry_name.h"

#include "util/ascii.h"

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
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (util::ascii_iequals(stem, device)) return true;
  }
  const std::string_view port_kind = stem.substr(0, 3);
  return (util::ascii_iequals(port_kind, "COM") || util::ascii_iequals(port_kind, "LPT")) &&
         is_port_number(stem.substr(3));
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
