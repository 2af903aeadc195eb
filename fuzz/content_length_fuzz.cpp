// A Content-Length value is read as a number exactly when it is one optional '+'
// and decimal digits (visible ASCII throughout) whose value fits in 64 bits; the
// standard library's reader of unsigned numbers is the reference for the value.

#include <charconv>
#include <optional>

#include "fuzz_check.h"
#include "net/content_length.h"

namespace {

std::optional<std::uint64_t> reference(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return number;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value = fuzz::as_text(data, size);
  FUZZ_REQUIRE(net::parse_content_length(value) == reference(value));
  return 0;
}
