#pragma once

// The "install" action: take the prepared record out of the state (it never goes
// back), ask the source again, use the record's package when it is the offered
// version or else download and verify quietly, start the transition window, and
// hand the package to its setup program, which ends the process.

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/app.h"
#include "update/install/installer_handoff.h"
#include "update/source/update_source.h"
#include "update/update_state.h"
#include "util/result.h"
#include "util/thread.h"

namespace zorvik::update {

// What the install reaches beyond the source and the state.
struct InstallEnvironment {
  std::function<util::Result<void>(std::string_view version)> launch_transition_window;
  // Writes one line (its text includes the line feed) to standard error.
  std::function<void(std::string_view line)> write_error_line;
  // Everything but the version, which comes from this call's check.
  InstallerSettings installer;
  HandoffEnvironment handoff;
  // Starts the quiet download's helper threads.
  util::ThreadStart start_thread = util::start_thread;
};

// Answers the install no-update status or a failure text (the source's build
// failure text unchanged, "检查更新失败：…", "下载或校验失败：…", "安装失败：…").
// A successful install does not return.
util::Result<nlohmann::json> install_update(const BuiltSource& source, UpdateState& state,
                                            const InstallEnvironment& env);

// The running program's: its transition window, standard error, process arguments,
// install mode, temporary folder and exit.
InstallEnvironment program_install_environment(const platform::AppHandle& app,
                                               InstallMode install_mode);

}  // namespace zorvik::update
