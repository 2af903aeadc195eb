#pragma once

// The "install" action: take the prepared record out of the state (it never goes
// back), ask the update service again, use the record's package when it is the
// offered version or else download and verify quietly, start the transition
// window, and hand the package to its setup program, which ends the process.

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/app.h"
#include "update/install/installer_handoff.h"
#include "update/source/http_source.h"
#include "update/update_state.h"
#include "util/result.h"

namespace zorvik::update {

struct InstallContext {
  UpdateState& state;
  std::function<util::Result<Updater>()> make_updater;
  std::function<util::Result<void>(std::string_view version)> launch_transition_window;
  // Writes one line (its text includes the line feed) to standard error.
  std::function<void(std::string_view line)> write_error_line;
  // Everything but the version and the install mode, which come from this
  // call's check and updater.
  InstallerSettings installer;
  HandoffEnvironment handoff;
};

// Answers the install no-update status or a failure text ("检查更新失败：…",
// "下载或校验失败：…", "安装失败：…", or build_updater's text unchanged). A
// successful install does not return.
util::Result<nlohmann::json> install_update_with(const InstallContext& context);

// The context of the running program: its state, updater, transition window,
// standard error, process arguments, temporary folder and exit.
InstallContext program_install_context(const platform::AppHandle& app);

util::Result<nlohmann::json> install_update(const platform::AppHandle& app);

}  // namespace zorvik::update
