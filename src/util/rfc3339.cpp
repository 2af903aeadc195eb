#include "util/rfc3339.h"

#include <cstdio>
#include <cstdlib>

namespace util {

namespace {

bool is_leap(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(std::int32_t year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Exactly `count` ASCII digits.
  Result<int> digits(std::size_t count, const char* component) {
    if (pos_ + count > text_.size()) {
      return err(std::string("the '") + component + "' component could not be parsed");
    }
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') {
        return err(std::string("the '") + component + "' component could not be parsed");
      }
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }

  Result<void> literal(char expected, const char* what) {
    if (pos_ >= text_.size() || text_[pos_] != expected) {
      return err(std::string("a character literal was not valid (expected ") + what + ")");
    }
    ++pos_;
    return Ok{};
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string range_error(const char* component) {
  return std::string("the '") + component + "' component could not be parsed";
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  Reader in(text);
  DateTime out;
  auto year = in.digits(4, "year");
  if (!year) return Err{year.error()};
  if (auto r = in.literal('-', "'-'"); !r) return Err{r.error()};
  auto month = in.digits(2, "month");
  if (!month) return Err{month.error()};
  if (*month < 1 || *month > 12) return err(range_error("month"));
  if (auto r = in.literal('-', "'-'"); !r) return Err{r.error()};
  auto day = in.digits(2, "day");
  if (!day) return Err{day.error()};
  if (*day < 1 || *day > days_in_month(*year, *month)) return err(range_error("day"));
  if (in.at_end() || (in.peek() != 'T' && in.peek() != 't')) {
    return err("the 'T' separator component could not be parsed");
  }
  in.advance();
  auto hour = in.digits(2, "hour");
  if (!hour) return Err{hour.error()};
  if (*hour > 23) return err(range_error("hour"));
  if (auto r = in.literal(':', "':'"); !r) return Err{r.error()};
  auto minute = in.digits(2, "minute");
  if (!minute) return Err{minute.error()};
  if (*minute > 59) return err(range_error("minute"));
  if (auto r = in.literal(':', "':'"); !r) return Err{r.error()};
  auto second = in.digits(2, "second");
  if (!second) return Err{second.error()};
  if (*second > 60) return err(range_error("second"));

  std::uint32_t nanos = 0;
  if (!in.at_end() && in.peek() == '.') {
    in.advance();
    int count = 0;
    while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(in.peek() - '0');
      ++count;
      in.advance();
    }
    if (count == 0) return err(range_error("subsecond"));
    for (int i = count; i < 9; ++i) nanos *= 10;
  }

  std::int32_t offset = 0;
  if (in.at_end()) return err(range_error("offset hour"));
  if (in.peek() == 'Z' || in.peek() == 'z') {
    in.advance();
  } else if (in.peek() == '+' || in.peek() == '-') {
    const bool negative = in.peek() == '-';
    in.advance();
    auto oh = in.digits(2, "offset hour");
    if (!oh) return Err{oh.error()};
    if (*oh > 23) return err(range_error("offset hour"));
    if (auto r = in.literal(':', "':'"); !r) return Err{r.error()};
    auto om = in.digits(2, "offset minute");
    if (!om) return Err{om.error()};
    if (*om > 59) return err(range_error("offset minute"));
    offset = (*oh * 3600 + *om * 60) * (negative ? -1 : 1);
  } else {
    return err(range_error("offset hour"));
  }
  if (!in.at_end()) return err("unexpected trailing characters; the end of input was expected");

  out.year = *year;
  out.month = static_cast<std::uint8_t>(*month);
  out.day = static_cast<std::uint8_t>(*day);
  out.hour = static_cast<std::uint8_t>(*hour);
  out.minute = static_cast<std::uint8_t>(*minute);
  if (*second == 60) {
    // The value types here hold no leap second: the last representable instant stands in.
    out.second = 59;
    out.nanosecond = 999'999'999;
  } else {
    out.second = static_cast<std::uint8_t>(*second);
    out.nanosecond = nanos;
  }
  out.offset_seconds = offset;
  return out;
}

std::string format_date_display(const DateTime& v) {
  char buf[96];
  std::string out;
  const long long year = v.year;
  std::snprintf(buf, sizeof buf, "%s%04lld-%02u-%02u %u:%02u:%02u.", year < 0 ? "-" : "",
                year < 0 ? -year : year, unsigned{v.month}, unsigned{v.day}, unsigned{v.hour},
                unsigned{v.minute}, unsigned{v.second});
  out += buf;
  std::snprintf(buf, sizeof buf, "%09u", v.nanosecond);
  std::string fraction = buf;
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  out += fraction;
  const std::int32_t off = v.offset_seconds;
  const long long mag = off < 0 ? -static_cast<long long>(off) : off;
  std::snprintf(buf, sizeof buf, " %c%02lld:%02lld:%02lld", off < 0 ? '-' : '+', mag / 3600,
                (mag / 60) % 60, mag % 60);
  out += buf;
  return out;
}

}  // namespace util
