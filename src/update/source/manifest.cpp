#include "update/source/manifest.h"

#include "net/http_client.h"
#include "util/json_value_text.h"

namespace zorvik::update {

namespace {

using nlohmann::json;

std::string url_error_description(net::UrlErrorKind kind) {
  switch (kind) {
    case net::UrlErrorKind::EmptyHost:
      return "empty host";
    case net::UrlErrorKind::IdnaError:
      return "invalid international domain name";
    case net::UrlErrorKind::InvalidPort:
      return "invalid port number";
    case net::UrlErrorKind::InvalidIpv4Address:
      return "invalid IPv4 address";
    case net::UrlErrorKind::InvalidIpv6Address:
      return "invalid IPv6 address";
    case net::UrlErrorKind::InvalidDomainCharacter:
      return "invalid domain character";
    case net::UrlErrorKind::RelativeUrlWithoutBase:
      return "relative URL without a base";
    case net::UrlErrorKind::RelativeUrlWithCannotBeABaseBase:
      return "relative URL with a cannot-be-a-base base";
    case net::UrlErrorKind::SetHostOnCannotBeABaseUrl:
      return "a cannot-be-a-base URL doesn't have a host to set";
    case net::UrlErrorKind::Overflow:
      return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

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
        ", expected " + url_error_description(url.error()));
  }
  return std::move(url).value();
}

util::Result<ManifestEntry> read_entry(const json& value) {
  if (!value.is_object()) return util::err(util::invalid_type(value, "struct UpdateManifestEntry"));
  std::optional<net::Url> url;
  std::optional<std::string> signature;
  for (const auto& [key, field] : value.items()) {
    if (key == "url") {
      auto parsed = read_url(field);
      if (!parsed) return util::err(parsed.error());
      url = std::move(parsed).value();
    } else if (key == "signature") {
      auto parsed = read_string(field);
      if (!parsed) return util::err(parsed.error());
      signature = std::move(parsed).value();
    }
  }
  if (!url) return util::err("missing field `url`");
  if (!signature) return util::err("missing field `signature`");
  return ManifestEntry{std::move(*url), std::move(*signature)};
}

}  // namespace

util::Result<UpdateManifest> read_manifest(const json& value) {
  if (!value.is_object()) return util::err(util::invalid_type(value, "struct UpdateManifest"));
  UpdateManifest manifest;
  // With platforms, the top-level url and signature are not read at all, whatever
  // they hold.
  const auto platforms = value.find("platforms");
  const bool top_level_entry = platforms == value.end() || platforms->is_null();
  bool have_version = false;
  std::optional<std::string> pub_date_text;
  // Keys come in byte order (the object is a sorted map), so the first failing key
  // in that order decides the message.
  for (const auto& [key, field] : value.items()) {
    if (key == "version" || key == "name") {
      if (have_version) return util::err("duplicate field `version`");
      auto text = read_string(field);
      if (!text) return util::err(text.error());
      auto version = util::parse_version_lenient_v(*text);
      if (!version) return util::err(version.error());
      manifest.version = std::move(version).value();
      have_version = true;
    } else if (key == "notes") {
      if (field.is_null()) continue;
      auto text = read_string(field);
      if (!text) return util::err(text.error());
      manifest.notes = std::move(text).value();
    } else if (key == "pub_date") {
      if (field.is_null()) continue;
      auto text = read_string(field);
      if (!text) return util::err(text.error());
      pub_date_text = std::move(text).value();
    } else if (key == "platforms") {
      if (field.is_null()) continue;
      if (!field.is_object()) return util::err(util::invalid_type(field, "a map"));
      std::map<std::string, ManifestEntry> entries;
      for (const auto& [platform, entry_value] : field.items()) {
        auto entry = read_entry(entry_value);
        if (!entry) return util::err(entry.error());
        entries.emplace(platform, std::move(entry).value());
      }
      manifest.platforms = std::move(entries);
    } else if (key == "url") {
      if (!top_level_entry || field.is_null()) continue;
      auto url = read_url(field);
      if (!url) return util::err(url.error());
      manifest.url = std::move(url).value();
    } else if (key == "signature") {
      if (!top_level_entry || field.is_null()) continue;
      auto text = read_string(field);
      if (!text) return util::err(text.error());
      manifest.signature = std::move(text).value();
    }
  }
  if (!have_version) return util::err("missing field `version`");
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
    for (const auto& key : keys) {
      if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
        return it->second;
      }
    }
  }
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) list += ", ";
    list += "\"" + keys[i] + "\"";
  }
  list += "]";
  return util::err("None of the fallback platforms `" + list +
                   "` were found in the response `platforms` object");
}

}  // namespace zorvik::update
