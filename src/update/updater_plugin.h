#pragma once

// The updater plugin: the application hands it the configuration's "updater" entry
// when it is built, and every updater takes its public key and install mode from
// what the plugin decoded there.

#include <nlohmann/json.hpp>
#include <string>

#include "platform/app.h"
#include "update/install/installer_handoff.h"
#include "util/result.h"

namespace zorvik::update {

// What the updater takes from its configuration entry.
struct UpdaterSettings {
  std::string public_key;  // Base64 of the two-line minisign public key file
  InstallMode install_mode = InstallMode::Passive;  // when the entry names none
};

// {"pubkey": text, "windows": {"installMode": "basicUi" | "quiet" | "passive"}};
// other keys are not the updater's concern here. Failures are the decoder's
// messages, such as "missing field `pubkey`" or "unknown variant `Quiet`, expected
// one of `basicUi`, `quiet`, `passive`".
util::Result<UpdaterSettings> decode_updater_entry(const nlohmann::json& entry);

// The plugin that main() adds to the application builder.
platform::Plugin updater_plugin();

// The settings the application's updater plugin decoded. Throws std::logic_error
// when the application was built without the plugin (a program error).
UpdaterSettings updater_settings(const platform::AppHandle& app);

}  // namespace zorvik::update
