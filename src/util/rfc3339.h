#pragma once

// RFC 3339 date-times ("2025-01-15T08:30:00+08:00") kept in the offset they were
// written in, and the display form used in update status objects
// ("2025-01-15 8:30:00.0 +08:00:00").

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

struct DateTime {
  std::int32_t year = 1970;
  std::uint8_t month = 1;  // 1..12
  std::uint8_t day = 1;    // 1..31, valid for the month
  std::uint8_t hour = 0;   // 0..23
  std::uint8_t minute = 0;
  std::uint8_t second = 0;  // 0..59 (a leap second reads as 59.999999999)
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;  // east of UTC

  bool operator==(const DateTime&) const = default;
};

// Strict RFC 3339 "date-time": full date, 'T' (or 't'), time with optional
// fraction (digits past the ninth are dropped), and 'Z'/'z' or "+hh:mm"/"-hh:mm".
// A leap second (second 60) is kept as second 59 with 999999999 nanoseconds.
Result<DateTime> parse_rfc3339(std::string_view text);

// Year (at least four digits, "-" when negative), "-MM-DD", blank, hour without a
// leading zero, ":MM:SS", "." and the nanoseconds without trailing zeros (at least one
// digit), blank, the offset's sign and "HH:MM:SS".
std::string format_date_display(const DateTime& value);

}  // namespace util
