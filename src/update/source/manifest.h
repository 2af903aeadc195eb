#pragma once

// The release manifest the update service answers a check with, read from its
// parsed JSON with typed fields. Failure texts follow the JSON reader's style
// ("missing field `version`", "invalid type: integer `5`, expected a string") plus
// the manifest's own ("invalid value for `pub_date`: ...", "the `url` field was
// not set on the updater response", ...).

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/url.h"
#include "util/result.h"
#include "util/rfc3339.h"
#include "util/semver.h"

namespace zorvik::update {

struct ManifestEntry {
  net::Url url;
  std::string signature;
};

struct UpdateManifest {
  util::Version version;  // leading 'v's dropped; `name` accepted in its place
  std::optional<std::string> notes;
  std::optional<util::DateTime> pub_date;
  // With platforms, the top-level url and signature are ignored.
  std::optional<std::map<std::string, ManifestEntry>> platforms;
  std::optional<net::Url> url;
  std::optional<std::string> signature;
};

util::Result<UpdateManifest> read_manifest(const nlohmann::json& value);

// The entry under the first key that has one; without `platforms`, the top-level
// url and signature for the first key. Fails with "None of the fallback platforms
// `["a", "b"]` were found in the response `platforms` object".
util::Result<ManifestEntry> select_platform_entry(const UpdateManifest& manifest,
                                                  const std::vector<std::string>& keys);

}  // namespace zorvik::update
