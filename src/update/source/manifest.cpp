/*
 * Turns parsed release JSON into an UpdateManifest, then picks the package entry for the caller's
 * platform keys. read_manifest walks the object once and hands each known field to a small typed
 * reader; the first failure ends the read, and its text goes up unchanged. A manifest has either a
 * `platforms` map or one top-level url and signature, and select_platform_entry relies on
 * read_manifest having settled which. Nothing here checks a signature; it is carried on as text.
 */
#include "update/source/manifest.h"

#include "net/http_client.h"
#include "util/join.h"
#include "util/json_value_text.h"

namespace zorvik::update {

namespace {

using nlohmann::json;

util::Result<std::string> read_string(const json& value) {
  if (!value.is_string()) return util::err(util::invalid_type(value, "a string"));
  return value.get<std::string>();
}

util::Result<net::Url> read_url(const json& value) {
  if (!value.is_string())
    return util::err(util::invalid_type(value, "a string representing an URL"));
  const auto& text = value.get_ref<const std::string&>();
  auto url = net::parse_url(text);
  if (!url) {
    // The text may carry credentials; a page sees this message.
    return util::err(
        "invalid value: " + util::describe_json_value(json(net::strip_url_credentials(text))) +
        ", expected " + std::string(net::url_error_description(url.error())));
  }
  return std::move(url).value();
}

// Reads `field` with `read` into `out`.
template <typename T, typename Read>
util::Result<void> read_into(const json& field, std::optional<T>& out, Read read) {
  // `out` is set only on success, so an engaged optional means the field was present and valid.
  // The missing-field checks after the loops depend on that.
  auto value = read(field);
  if (!value) return util::err(std::move(value).error());
  out = std::move(value).value();
  return util::Ok{};
}

util::Result<util::Version> read_version(const json& value) {
  // The type is checked before the syntax: a JSON number 1.2 fails as a wrong type, not as a bad
  // version.
  auto text = read_string(value);
  if (!text) return util::err(text.error());
  return util::parse_version_lenient_v(*text);
}

util::Result<ManifestEntry> read_entry(const json& value) {
  if (!value.is_object()) return util::err(util::invalid_type(value, "struct UpdateManifestEntry"));
  std::optional<net::Url> url;
  std::optional<std::string> signature;
  for (const auto& [key, field] : value.items()) {
    // An unrecognised key leaves this untouched, which passes the check below, so extra fields are
    // ignored. Unlike at the top level, a null url or signature here is an error.
    util::Result<void> read;
    if (key == "url") {
      read = read_into(field, url, read_url);
    } else if (key == "signature") {
      read = read_into(field, signature, read_string);
    }
    if (!read) return util::err(std::move(read).error());
  }
  if (!url) return util::err("missing field `url`");
  if (!signature) return util::err("missing field `signature`");
  return ManifestEntry{std::move(*url), std::move(*signature)};
}

util::Result<std::map<std::string, ManifestEntry>> read_platforms(const json& value) {
  if (!value.is_object()) return util::err(util::invalid_type(value, "a map"));
  std::map<std::string, ManifestEntry> entries;
  for (const auto& [platform, entry_value] : value.items()) {
    auto entry = read_entry(entry_value);
    // One malformed entry rejects the whole manifest, even when it belongs to a platform the
    // caller never asks for.
    if (!entry) return util::err(entry.error());
    entries.emplace(platform, std::move(entry).value());
  }
  return entries;
}

}  // namespace

util::Result<UpdateManifest> read_manifest(const json& value) {
  if (!value.is_object()) return util::err(util::invalid_type(value, "struct UpdateManifest"));
  UpdateManifest manifest;
  // With platforms, the top-level url and signature are not read at all, whatever
  // they hold.
  const auto platforms = value.find("platforms");
  // A null `platforms` counts as absent, but an empty object does not: it turns the top-level pair
  // off, and selection then finds no entry.
  const bool top_level_entry = platforms == value.end() || platforms->is_null();
  std::optional<util::Version> version;
  std::optional<std::string> pub_date_text;
  // Keys come in byte order (the object is a sorted map), so the first failing key
  // in that order decides the message.
  for (const auto& [key, field] : value.items()) {
    util::Result<void> read;
    // Tested before the null case, so a null version is a type error rather than an unset field.
    // Both keys fill the same slot: with "name" and "version" present, "name" sorts first and sets
    // it, then "version" fails as a duplicate.
    if (key == "version" || key == "name") {
      if (version) return util::err("duplicate field `version`");
      read = read_into(field, version, read_version);
    } else if (field.is_null()) {
      continue;  // the other fields are optional: null leaves them unset
    } else if (key == "notes") {
      read = read_into(field, manifest.notes, read_string);
    } else if (key == "pub_date") {
      read = read_into(field, pub_date_text, read_string);
    } else if (key == "platforms") {
      read = read_into(field, manifest.platforms, read_platforms);
    } else if (key == "url" && top_level_entry) {
      read = read_into(field, manifest.url, read_url);
    } else if (key == "signature" && top_level_entry) {
      read = read_into(field, manifest.signature, read_string);
    }
    if (!read) return util::err(std::move(read).error());
  }
  if (!version) return util::err("missing field `version`");
  manifest.version = std::move(*version);
  // Parsed after the loop, so a wrong field type or a missing version is reported ahead of a
  // malformed date.
  if (pub_date_text) {
    auto date = util::parse_rfc3339(*pub_date_text);
    if (!date) return util::err("invalid value for `pub_date`: " + date.error());
    manifest.pub_date = *date;
  }
  if (!manifest.platforms) {
    if (!manifest.url) return util::err("the `url` field was not set on the updater response");
    if (!manifest.signature) {
      return util::err("the `signature` field was not set on the updater response");
    }
  }
  return manifest;
}

util::Result<ManifestEntry> select_platform_entry(const UpdateManifest& manifest,
                                                  const std::vector<std::string>& keys) {
  if (!manifest.platforms) {
    if (!keys.empty() && manifest.url && manifest.signature) {
      return ManifestEntry{*manifest.url, *manifest.signature};
    }
  } else {
    // The caller's order decides, not the manifest's: for keys {"windows-x86_64-nsis",
    // "windows-x86_64"} and a manifest holding both, the first is returned.
    for (const auto& key : keys) {
      if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
        return it->second;
      }
    }
  }
  std::vector<std::string> quoted;
  for (const auto& key : keys) quoted.push_back("\"" + key + "\"");
  return util::err("None of the fallback platforms `[" + util::join(quoted, ", ") +
                   "]` were found in the response `platforms` object");
}

}  // namespace zorvik::update
