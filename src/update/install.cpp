/*
 * Installs the offered version and builds the environment in which the running program does so. A
 * prepared package is taken out of the shared state, the source is asked again, and the bytes come
 * from that record or from a fresh download before they go to the setup program. What comes back
 * is either the no-update status or an error, since a started setup program ends the process.
 */
#include "update/install.h"

#include <cstdio>

#include "context/window_labels.h"
#include "update/check.h"
#include "update/install/install_os.h"
#include "update/install/transition_window.h"
#include "update/status.h"

namespace zorvik::update {

util::Result<nlohmann::json> install_update(const BuiltSource& source, UpdateState& state,
                                            const InstallEnvironment& env) {
  // Taken first, before anything can fail: every install empties the slot.
  const std::optional<PreparedUpdate> taken = state.take();

  auto checked = offered_update(source);
  // A source that could not be built is reported here, which is what lets *source be dereferenced
  // for the download below.
  if (!checked) return util::err(std::move(checked).error());
  if (!checked->has_value()) return install_no_update_status();
  const OfferedUpdate& offered = **checked;

  PackageBytes package;
  // With 1.2.0 prepared and 1.3.0 now offered, the record is dropped and 1.3.0 is downloaded.
  if (taken && taken->version == offered.version) {
    package = taken->bytes;  // verified before it was stored
  } else {
    auto downloaded = (*source)->download(
        offered, [](std::uint64_t, std::optional<std::uint64_t>) {}, env.start_thread);
    if (!downloaded) return util::err("下载或校验失败：" + downloaded.error());
    package = std::move(downloaded).value();
  }

  // A window that fails to start costs one line on standard error; the install goes on.
  if (auto shown = env.launch_transition_window(offered.version); !shown) {
    env.write_error_line("[update] 过渡窗未启动：" + shown.error() + "\n");
  }

  InstallerSettings settings = env.installer;
  settings.version = offered.version;
  // Returns only when the setup program could not be started.
  return util::err("安装失败：" + hand_off_installer(settings,
                                                     std::span<const std::uint8_t>(*package),
                                                     env.handoff));
}

InstallEnvironment program_install_environment(const platform::AppHandle& app,
                                               InstallMode install_mode) {
  InstallEnvironment env;
  // The closures hold their own copy of app, because they outlive the reference parameter.
  env.launch_transition_window = [app](std::string_view version) {
    TransitionEnvironment transition = TransitionEnvironment::system();
    transition.resource_dir = [app] { return app.resource_dir(); };
    return launch_update_transition_window(transition, version);
  };
  env.write_error_line = [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
  env.installer.process_args = os::process_arguments();
  env.installer.install_mode = install_mode;

  HandoffEnvironment& handoff = env.handoff;
  // The system defaults come first; assigning them later would wipe the hooks set below.
  handoff = system_handoff_environment();
  handoff.before_exit = [app] { app.before_exit(); };
  handoff.exit = [app](int status) { app.exit(status); };
  // The hook hid every window; the page must be seen again to show the failure.
  handoff.after_failed_launch = [app] {
    if (auto main = app.webview_by_label(context::MAIN_WINDOW_LABEL)) main->show();
  };
  return env;
}

}  // namespace zorvik::update
