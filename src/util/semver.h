#pragma once

// Semantic versions (major.minor.patch, "-" pre-release, "+" build metadata) with
// an ordering that, unlike plain SemVer precedence, lets build metadata decide
// between otherwise equal versions. Parsing is strict: numeric parts without
// leading zeros, identifiers of [0-9A-Za-z-] only, no surrounding blanks.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace util {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, in order
  std::vector<std::string> build;  // build metadata identifiers, in order

  // Canonical text: "1.2.3", then "-" and the pre-release, then "+" and the build.
  std::string to_string() const;

  // Same numbers and the same identifier texts (build metadata "01" != "1").
  bool operator==(const Version& other) const = default;
};

// Parses exactly one version (no leading "v"). Errors are readable messages such as
// "invalid leading zero in major version number".
Result<Version> parse_version(std::string_view text);

// Skips every leading 'v' and parses the rest.
Result<Version> parse_version_lenient_v(std::string_view text);

// Total order: major, minor, patch as numbers; then SemVer pre-release precedence
// (none above some); then build metadata (none below some; numeric identifiers by
// value, equal values by digit count; numeric below alphanumeric; alphanumeric by
// bytes; the longer list above when all shared identifiers are equal).
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace util
