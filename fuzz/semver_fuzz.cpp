// Up to three versions, one per line. A version that parses prints back as the
// same text (parsing accepts only the canonical form) and parses to itself; the
// ordering is a strong total order on whatever parsed: reflexive, antisymmetric,
// transitive, and equal exactly when the versions are the same.

#include <compare>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "util/semver.h"

namespace {

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

std::optional<util::Version> read(std::string_view text) {
  auto version = util::parse_version(text);
  std::string_view stripped = text;
  while (!stripped.empty() && stripped.front() == 'v') stripped.remove_prefix(1);
  const auto lenient = util::parse_version_lenient_v(text);
  FUZZ_REQUIRE(lenient.ok() == util::parse_version(stripped).ok());
  if (lenient.ok()) FUZZ_REQUIRE(lenient->to_string() == stripped);

  if (!version.ok()) {
    FUZZ_REQUIRE(!version.error().empty());
    return std::nullopt;
  }
  const std::string printed = version->to_string();
  FUZZ_REQUIRE(printed == text);
  const auto again = util::parse_version(printed);
  FUZZ_REQUIRE(again.ok() && *again == *version);
  return std::move(version).value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<util::Version> versions;
  for (const auto text : fuzz::split(fuzz::as_text(data, size), '\n', 3)) {
    if (auto version = read(text)) versions.push_back(std::move(*version));
  }

  for (const auto& a : versions) {
    FUZZ_REQUIRE(util::compare_versions(a, a) == 0);
    for (const auto& b : versions) {
      const auto ab = util::compare_versions(a, b);
      FUZZ_REQUIRE(ab == reversed(util::compare_versions(b, a)));
      FUZZ_REQUIRE((ab == 0) == (a == b));
      for (const auto& c : versions) {
        if (ab <= 0 && util::compare_versions(b, c) <= 0) {
          FUZZ_REQUIRE(util::compare_versions(a, c) <= 0);
        }
      }
    }
  }
  return 0;
}
