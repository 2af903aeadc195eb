/*
 * Reads the public key and the install mode out of a JSON object, stopping at the first value of
 * the wrong shape with a message about it. The key is required, while the install mode sits one
 * level down and may be left out.
 */
#include "update/source/settings.h"

#include "util/json_value_text.h"

namespace zorvik::update {
namespace {

using nlohmann::json;

// The member `key` of an object, or null when it has none.
const json* member(const json& object, std::string_view key) {
  // The pointer borrows from `object`. A key whose value is JSON null still gives a non-null
  // pointer, so callers test is_null() separately.
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

util::Result<InstallMode> decode_install_mode(const json& value) {
  if (!value.is_string()) return util::err(util::invalid_type(value, "a string"));
  const auto& name = value.get_ref<const std::string&>();
  if (auto mode = parse_install_mode(name)) return *mode;
  return util::err("unknown variant `" + name + "`, expected one of `basicUi`, `quiet`, `passive`");
}

}  // namespace

util::Result<UpdaterSettings> decode_updater_entry(const json& entry) {
  if (!entry.is_object()) return util::err(util::invalid_type(entry, "struct Config"));
  UpdaterSettings settings;
  const json* pubkey = member(entry, "pubkey");
  if (pubkey == nullptr) return util::err("missing field `pubkey`");
  if (!pubkey->is_string()) return util::err(util::invalid_type(*pubkey, "a string"));
  settings.public_key = pubkey->get<std::string>();

  const json* windows = member(entry, "windows");
  // Absent and null both keep the default install mode, here and for `installMode` below; another
  // non-object, such as 5, is an error.
  if (windows == nullptr || windows->is_null()) return settings;
  if (!windows->is_object()) return util::err(util::invalid_type(*windows, "struct WindowsConfig"));
  const json* mode = member(*windows, "installMode");
  if (mode == nullptr || mode->is_null()) return settings;
  auto decoded = decode_install_mode(*mode);
  if (!decoded) return util::err(std::move(decoded).error());
  settings.install_mode = *decoded;
  return settings;
}

}  // namespace zorvik::update
