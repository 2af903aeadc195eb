/*
 * Builds and starts a script-host command that tells a separate process which program is being
 * updated. launch_update_transition_window draws its outside facts from the TransitionEnvironment
 * functions, checks that both scripts are present, and passes on the path, process name and
 * process id of the running program. A failed step returns early with a text, so nothing is
 * spawned unless the earlier steps succeeded.
 */
#include "update/install/transition_window.h"

#include "update/install/install_os.h"
#include "update/install/windows_cmdline.h"
#include "util/utf8.h"

namespace zorvik::update {
namespace {

constexpr std::string_view TRANSITION_SCRIPTS_DIR = "resources";
constexpr std::string_view TRANSITION_LAUNCHER_SCRIPT = "launch-update-progress.vbs";
constexpr std::string_view TRANSITION_PROGRESS_SCRIPT = "update-progress.ps1";
constexpr std::string_view SYSTEM_ROOT_VARIABLE = "SystemRoot";
constexpr std::string_view DEFAULT_SYSTEM_ROOT = "C:\\Windows";
constexpr std::string_view SCRIPT_HOST_SUBPATH = "\\System32\\wscript.exe";
constexpr std::string_view FALLBACK_PROCESS_NAME = "zorvik-desktop";
constexpr std::string_view TRANSITION_TIMEOUT_SECONDS = "180";

}  // namespace

std::string script_host_path(const std::optional<std::string>& system_root) {
  // The default applies only when no value is given. The launch step filters the variable through
  // windows_folder first, so an unset or relative one ends up as C:\Windows\System32\wscript.exe.
  return system_root.value_or(std::string(DEFAULT_SYSTEM_ROOT)) + std::string(SCRIPT_HOST_SUBPATH);
}

std::string transition_process_name(std::string_view executable_path) {
  const auto slash = executable_path.find_last_of(os::PATH_SEPARATORS);
  const std::string_view name =
      slash == std::string_view::npos ? executable_path : executable_path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !util::is_valid_utf8(name)) {
    return std::string(FALLBACK_PROCESS_NAME);
  }
  // Only the last extension goes: "tool.v2.exe" gives "tool.v2". A name whose only dot comes
  // first, such as ".exe", is kept whole, since cutting it would leave nothing.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

TransitionEnvironment TransitionEnvironment::system() {
  TransitionEnvironment env;
  env.resource_dir = os::executable_folder;
  env.executable_path = []() -> util::Result<std::string> {
    auto path = os::executable_path();
    // The OS error becomes text here because this function reports failures as strings, which lets
    // the launch step put its lead-in in front.
    if (!path) return util::err(os::error_text(path.error()));
    return std::move(path).value();
  };
  env.process_id = os::process_id;
  env.variable = os::environment_variable;
  env.spawn = [](const TransitionCommand& command) {
    return os::create_process(command.program, command.args);
  };
  return env;
}

util::Result<void> launch_update_transition_window(const TransitionEnvironment& env,
                                                   std::string_view version) {
  auto resource_dir = env.resource_dir();
  if (!resource_dir) return util::err("找不到资源目录：" + resource_dir.error());

  const std::string scripts_dir = os::join_path(*resource_dir, TRANSITION_SCRIPTS_DIR);
  const std::string launcher = os::join_path(scripts_dir, TRANSITION_LAUNCHER_SCRIPT);
  const std::string progress = os::join_path(scripts_dir, TRANSITION_PROGRESS_SCRIPT);
  if (!os::path_present(launcher) || !os::path_present(progress))
    return util::err("过渡窗脚本缺失：" + util::utf8_lossy(scripts_dir));

  const std::string host = script_host_path(windows_folder(env.variable(SYSTEM_ROOT_VARIABLE)));

  auto executable = env.executable_path();
  if (!executable) return util::err("拿不到自身路径：" + executable.error());

  TransitionCommand command;
  command.program = host;
  // The launcher is the script the host runs, and the progress script is its first argument; name
  // and value pairs follow, so each name must stay directly before its value. Values are given
  // unquoted, one element each.
  command.args = {launcher,           progress,
                  "-AppPath",         *executable,
                  "-AppProcessName",  transition_process_name(*executable),
                  "-OldAppProcessId", std::to_string(env.process_id()),
                  "-Version",         std::string(version),
                  "-TimeoutSeconds",  std::string(TRANSITION_TIMEOUT_SECONDS)};
  auto started = env.spawn(command);
  if (!started) return util::err("拉起过渡窗失败：" + started.error());
  return util::Ok{};
}

}  // namespace zorvik::update
