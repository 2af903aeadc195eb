/*
 * Turns RFC 3339 text into a DateTime, and a DateTime into display text. parse_rfc3339 walks a
 * Reader once from front to back through date, separator, time, fraction and offset, and fills in
 * the fields only after the whole text has been accepted. The Reader keeps the first failure, so
 * several reads can run in a row before one check of error(). Ranges are checked while reading,
 * and the day's limit depends on the year and month read before it.
 */
#include "util/rfc3339.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace util {

namespace {

bool is_leap(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(std::int32_t year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12, or the index leaves the table.
  return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

std::string range_error(const char* component) {
  return std::string("the '") + component + "' component could not be parsed";
}

// Reads the text front to back. The first failure sticks: later reads do nothing
// and give the least value they would accept, so the first failure is the one told.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Exactly `count` ASCII digits, making a number from `least` to `most`.
  int number(std::size_t count, const char* component, int least, int most) {
    if (error_) return least;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // Text that ends early reads as a NUL, which is no digit, so it fails like a wrong
      // character.
      const char c = pos_ + i < text_.size() ? text_[pos_ + i] : '\0';
      if (c < '0' || c > '9') return fail(range_error(component), least);
      value = value * 10 + (c - '0');
    }
    if (value < least || value > most) return fail(range_error(component), least);
    pos_ += count;
    return value;
  }

  void literal(char expected, const char* what) {
    if (error_) return;
    if (at_end() || text_[pos_] != expected) {
      fail(std::string("a character literal was not valid (expected ") + what + ")", 0);
      return;
    }
    ++pos_;
  }

  // The first failure, if any.
  const std::optional<std::string>& error() const { return error_; }
  bool at_end() const { return pos_ >= text_.size(); }
  // Reads without a bounds check, so call at_end() first.
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }

 private:
  int fail(std::string text, int value) {
    error_ = std::move(text);
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::optional<std::string> error_;
};

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  Reader in(text);
  DateTime out;
  const int year = in.number(4, "year", 0, 9999);
  in.literal('-', "'-'");
  const int month = in.number(2, "month", 1, 12);
  in.literal('-', "'-'");
  // A failed year or month comes back as 0 or 1, so days_in_month still gets a month it can index.
  // For 2023-02-29 the limit is 28 and the day is refused.
  const int day = in.number(2, "day", 1, days_in_month(year, month));
  // Checked before the separator, or an earlier failure would be reported as a missing 'T'.
  if (in.error()) return err(*in.error());
  if (in.at_end() || (in.peek() != 'T' && in.peek() != 't')) {
    return err("the 'T' separator component could not be parsed");
  }
  in.advance();
  const int hour = in.number(2, "hour", 0, 23);
  in.literal(':', "':'");
  const int minute = in.number(2, "minute", 0, 59);
  in.literal(':', "':'");
  const int second = in.number(2, "second", 0, 60);
  if (in.error()) return err(*in.error());

  std::uint32_t nanos = 0;
  if (!in.at_end() && in.peek() == '.') {
    in.advance();
    int count = 0;
    while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
      // Nine digits fit in 32 bits; later ones are read past but not added.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(in.peek() - '0');
      ++count;
      in.advance();
    }
    if (count == 0) return err(range_error("subsecond"));
    // Scales to nanoseconds: ".5" gives 5 with a count of 1, then eight multiplications make
    // 500000000.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }

  std::int32_t offset = 0;
  if (in.at_end()) return err(range_error("offset hour"));
  if (in.peek() == 'Z' || in.peek() == 'z') {
    in.advance();
  } else if (in.peek() == '+' || in.peek() == '-') {
    const bool negative = in.peek() == '-';
    in.advance();
    const int offset_hour = in.number(2, "offset hour", 0, 23);
    in.literal(':', "':'");
    const int offset_minute = in.number(2, "offset minute", 0, 59);
    if (in.error()) return err(*in.error());
    // "-05:30" gives (18000 + 1800) * -1 = -19800.
    offset = (offset_hour * 3600 + offset_minute * 60) * (negative ? -1 : 1);
  } else {
    return err(range_error("offset hour"));
  }
  if (!in.at_end()) return err("unexpected trailing characters; the end of input was expected");

  out.year = year;
  out.month = static_cast<std::uint8_t>(month);
  out.day = static_cast<std::uint8_t>(day);
  out.hour = static_cast<std::uint8_t>(hour);
  out.minute = static_cast<std::uint8_t>(minute);
  // A fraction read together with second 60 is dropped.
  if (second == 60) {
    // The value types here hold no leap second: the last representable instant stands in.
    out.second = 59;
    out.nanosecond = 999'999'999;
  } else {
    out.second = static_cast<std::uint8_t>(second);
    out.nanosecond = nanos;
  }
  out.offset_seconds = offset;
  return out;
}

std::string format_date_display(const DateTime& v) {
  char buf[96];
  std::string out;
  // Widened first, because negating the least 32-bit year would overflow in 32 bits.
  const long long year = v.year;
  std::snprintf(buf, sizeof buf, "%s%04lld-%02u-%02u %u:%02u:%02u.", year < 0 ? "-" : "",
                year < 0 ? -year : year, unsigned{v.month}, unsigned{v.day}, unsigned{v.hour},
                unsigned{v.minute}, unsigned{v.second});
  out += buf;
  // Padded to nine digits so that leading zeros count: 50000000 becomes "050000000", then "05"
  // once the trailing zeros go.
  std::snprintf(buf, sizeof buf, "%09u", v.nanosecond);
  std::string fraction = buf;
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  out += fraction;
  const std::int32_t off = v.offset_seconds;
  const long long mag = off < 0 ? -static_cast<long long>(off) : off;
  // An offset of -19800 has the magnitude 19800: 5 hours, 330 % 60 = 30 minutes and 0 seconds, so
  // "-05:30:00".
  std::snprintf(buf, sizeof buf, " %c%02lld:%02lld:%02lld", off < 0 ? '-' : '+', mag / 3600,
                (mag / 60) % 60, mag % 60);
  out += buf;
  return out;
}

}  // namespace util
