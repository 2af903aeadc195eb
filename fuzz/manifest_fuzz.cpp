// An update check's answer body, read as the check reads it: JSON, then the release
// manifest. A manifest that reads holds a version that prints and parses back to
// itself, only valid URLs, a release date with a display text of 30 to 39
// characters, and answers the platform keys the way its form says.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "net/url.h"
#include "update/source/manifest.h"

namespace {

const std::vector<std::string> KEYS{"windows-x86_64-nsis", "windows-x86_64"};

void check_url(const net::Url& url) {
  const auto again = net::parse_url(url.href());
  FUZZ_REQUIRE(again.ok() && again->href() == url.href());
}

void check_manifest(const zorvik::update::UpdateManifest& manifest) {
  const auto version = util::parse_version(manifest.version.to_string());
  FUZZ_REQUIRE(version.ok() && *version == manifest.version);
  if (manifest.pub_date) {
    const auto display = util::format_date_display(*manifest.pub_date);
    FUZZ_REQUIRE(display.size() >= 30 && display.size() <= 39);
  }
  if (manifest.url) check_url(*manifest.url);

  bool has_key = false;
  if (manifest.platforms) {
    for (const auto& [name, entry] : *manifest.platforms) check_url(entry.url);
    for (const auto& key : KEYS) has_key = has_key || manifest.platforms->count(key) != 0;
  } else {
    FUZZ_REQUIRE(manifest.url && manifest.signature);
    has_key = true;
  }
  const auto entry = zorvik::update::select_platform_entry(manifest, KEYS);
  FUZZ_REQUIRE(entry.ok() == has_key);
  if (entry.ok()) {
    check_url(entry->url);
  } else {
    FUZZ_REQUIRE(!entry.error().empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = nlohmann::json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  const auto manifest = zorvik::update::read_manifest(value);
  if (manifest.ok()) {
    check_manifest(*manifest);
  } else {
    FUZZ_REQUIRE(!manifest.error().empty());
  }
  return 0;
}
