// A date-time that parses holds fields in range, writes back to an RFC 3339 text
// that parses to the same value, and has a display text of the documented shape:
// the date as written, 30 to 39 characters, an offset with zero seconds.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "util/rfc3339.h"

namespace {

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

std::string to_rfc3339(const util::DateTime& v) {
  char text[64];
  const int offset = v.offset_seconds;
  const int magnitude = std::abs(offset);
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%09u%c%02d:%02d", int{v.year},
                unsigned{v.month}, unsigned{v.day}, unsigned{v.hour}, unsigned{v.minute},
                unsigned{v.second}, v.nanosecond, offset < 0 ? '-' : '+', magnitude / 3600,
                magnitude / 60 % 60);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto parsed = util::parse_rfc3339(text);
  if (!parsed.ok()) {
    FUZZ_REQUIRE(!parsed.error().empty());
    return 0;
  }
  const util::DateTime& v = *parsed;
  FUZZ_REQUIRE(v.year >= 0 && v.year <= 9999);
  FUZZ_REQUIRE(v.month >= 1 && v.month <= 12);
  FUZZ_REQUIRE(v.day >= 1 && v.day <= days_in(v.year, v.month));
  FUZZ_REQUIRE(v.hour <= 23 && v.minute <= 59 && v.second <= 59);
  FUZZ_REQUIRE(v.nanosecond <= 999'999'999);
  FUZZ_REQUIRE(v.offset_seconds % 60 == 0 && std::abs(v.offset_seconds) < 24 * 3600);

  const auto again = util::parse_rfc3339(to_rfc3339(v));
  FUZZ_REQUIRE(again.ok() && *again == v);

  const std::string display = util::format_date_display(v);
  FUZZ_REQUIRE(display.size() >= 30 && display.size() <= 39);
  FUZZ_REQUIRE(display.compare(0, 10, text.substr(0, 10)) == 0 && display[10] == ' ');
  FUZZ_REQUIRE(display.compare(display.size() - 3, 3, ":00") == 0);
  return 0;
}
