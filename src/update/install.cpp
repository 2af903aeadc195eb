#include "update/install.h"

#include <cstdio>

#include "context/window_labels.h"
#include "update/install/install_os.h"
#include "update/install/transition_window.h"
#include "update/program_state.h"
#include "update/status.h"

namespace zorvik::update {

util::Result<nlohmann::json> install_update_with(const InstallContext& context) {
  // Taken first, before anything can fail: every install empties the slot.
  const std::optional<PreparedUpdate> taken = context.state.take();

  auto updater = context.make_updater();
  if (!updater) return util::err(std::move(updater).error());

  auto checked = updater->check();
  if (!checked) return util::err("检查更新失败：" + checked.error());
  if (!checked->has_value()) return install_no_update_status();
  const OfferedUpdate& offered = **checked;

  PackageBytes package;
  if (taken && taken->version == offered.version) {
    package = taken->bytes;  // verified before it was stored
  } else {
    auto downloaded =
        updater->download(offered, [](std::uint64_t, std::optional<std::uint64_t>) {});
    if (!downloaded) return util::err("下载或校验失败：" + downloaded.error());
    package = std::move(downloaded).value();
  }

  if (auto shown = context.launch_transition_window(offered.version); !shown) {
    context.write_error_line("[update] 过渡窗未启动：" + shown.error() + "\n");
  }

  InstallerSettings settings = context.installer;
  settings.version = offered.version;
  settings.install_mode = updater->config().settings.install_mode;
  const std::span<const std::uint8_t> bytes =
      package ? std::span<const std::uint8_t>(*package) : std::span<const std::uint8_t>();
  // Returns only when the setup program could not be started.
  return util::err("安装失败：" + hand_off_installer(settings, bytes, context.handoff));
}

InstallContext program_install_context(const platform::AppHandle& app) {
  InstallContext context{update_state(app), {}, {}, {}, {}, {}};
  context.make_updater = [app] { return build_updater(app); };
  context.launch_transition_window = [app](std::string_view version) {
    return launch_update_transition_window(app, version);
  };
  context.write_error_line = [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
  context.installer.process_args = os::process_arguments();

  HandoffEnvironment& env = context.handoff;
  env = system_handoff_environment();
  env.before_exit = [app] { app.before_exit(); };
  env.exit = [app](int status) { app.exit(status); };
  // The hook hid every window; the page must be seen again to show the failure.
  env.after_failed_launch = [app] {
    if (auto main = app.webview_by_label(context::MAIN_WINDOW_LABEL)) main->show();
  };
  return context;
}

util::Result<nlohmann::json> install_update(const platform::AppHandle& app) {
  return install_update_with(program_install_context(app));
}

}  // namespace zorvik::update
