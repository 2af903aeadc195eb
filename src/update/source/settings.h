#pragma once

// What the updater takes from the configuration's "updater" entry, decoded once
// when the application is built.

#include <nlohmann/json.hpp>
#include <string>

#include "update/install/installer_handoff.h"
#include "util/result.h"

namespace zorvik::update {

struct UpdaterSettings {
  std::string public_key;  // Base64 of the two-line minisign public key file
  InstallMode install_mode = InstallMode::Passive;  // when the entry names none
};

// {"pubkey": text, "windows": {"installMode": "basicUi" | "quiet" | "passive"}};
// other keys are not the updater's concern here. Failures are the decoder's
// messages, such as "missing field `pubkey`" or "unknown variant `Quiet`, expected
// one of `basicUi`, `quiet`, `passive`".
util::Result<UpdaterSettings> decode_updater_entry(const nlohmann::json& entry);

}  // namespace zorvik::update
