#include "update/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "update/process_launch.h"
#include "update/program_state.h"
#include "update/status.h"
#include "update/transition_window.h"

extern char** environ;

namespace zorvik::update {
namespace {

// The arguments this process was started with, as the system recorded them.
std::vector<std::string> own_process_arguments() {
  std::string raw;
  if (const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC); fd >= 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  std::vector<std::string> args;
  std::string current;
  for (const char c : raw) {
    if (c == '\0') {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) args.push_back(std::move(current));
  if (args.empty()) args.emplace_back();
  return args;
}

std::filesystem::path temporary_folder() {
  std::error_code ec;
  auto folder = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : folder;
}

}  // namespace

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
  settings.install_mode =
      parse_install_mode(updater->config().install_mode).value_or(InstallMode::Passive);
  const std::span<const std::uint8_t> bytes =
      package ? std::span<const std::uint8_t>(*package) : std::span<const std::uint8_t>();
  auto installed = hand_off_installer(settings, bytes, context.handoff);
  if (!installed) return util::err("安装失败：" + installed.error());
  // The hand-off ends the process once the setup program has started.
  std::abort();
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
  context.installer.process_args = own_process_arguments();

  HandoffEnvironment& env = context.handoff;
  env.temp_dir = temporary_folder();
  env.system_root = read_windows_folder_variable("SYSTEMROOT", environ);
  env.before_exit = [app] { app.before_exit(); };
  env.launch = [](const InstallerCommand& command) {
    return spawn_detached(command.program, {command.parameters}, command.search_path);
  };
  env.exit = [app](int status) { app.exit(status); };
  // The hook hid every window; the page must be seen again to show the failure.
  env.after_failed_launch = [app] {
    if (auto main = app.webview_by_label("main")) main->show();
  };
  return context;
}

util::Result<nlohmann::json> install_update(const platform::AppHandle& app) {
  return install_update_with(program_install_context(app));
}

}  // namespace zorvik::update
