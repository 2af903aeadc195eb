/*
 * Assembles the command line for a script host that receives the program's path, process name,
 * process id and the new version, and starts it detached. What it needs from the system comes
 * through the functions in TransitionEnvironment, so the same steps run with the real ones or with
 * substitutes. The command is built completely before the spawn, so a failed lookup or an absent
 * script means that no process is started.
 */
#include "update/transition_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "update/process_launch.h"
#include "update/windows_cmdline.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace zorvik::update {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, independent of the locale; other bytes, including those of UTF-8
    // sequences, must match exactly.
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Absolute in the Windows sense ("C:\...", "C:/...", "\\server\...") or in ours ("/...").
bool is_absolute_folder(std::string_view p) {
  if (p.starts_with('/') || p.starts_with("\\\\")) return true;
  // The separator is required: "C:\" passes, but "C:" and "C:temp" do not, since Windows resolves
  // those against the drive's current folder.
  return p.size() >= 3 && is_ascii_letter(p[0]) && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

// Present when its metadata can be read with links followed; a folder counts.
bool present(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // An empty folder gets no separator, so the name stays relative instead of turning into a path
  // from the root.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

util::Result<std::string> own_executable_path() {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return util::err(os_error_text(ec.value()));
  return path.string();
}

}  // namespace

std::optional<std::string> read_windows_folder_variable(std::string_view name, char** environment) {
  if (environment == nullptr) return std::nullopt;
  std::optional<std::string_view> found;
  for (char** entry = environment; *entry != nullptr; ++entry) {
    const std::string_view item(*entry);
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = item.substr(0, eq);
    // An exact spelling wins wherever it stands; otherwise the first match ignoring case is kept.
    // With "systemroot=C:\A" ahead of "SystemRoot=C:\B", a search for "SystemRoot" gives "C:\B".
    if (key == name) {
      found = item.substr(eq + 1);
      break;
    }
    if (!found && ascii_iequals(key, name)) found = item.substr(eq + 1);
  }
  // Only the chosen entry is judged. If it is empty, not UTF-8 or not absolute, the answer is
  // none, without going back to another spelling.
  if (!found || found->empty() || !is_valid_utf8(*found) || !is_absolute_folder(*found))
    return std::nullopt;
  return std::string(*found);
}

std::string script_host_path(const std::optional<std::string>& system_root) {
  // The subpath is appended as it is, with no separator added between the two.
  return system_root.value_or(std::string(DEFAULT_SYSTEM_ROOT)) + std::string(SCRIPT_HOST_SUBPATH);
}

std::string transition_process_name(std::string_view executable_path) {
  const auto slash = executable_path.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? executable_path : executable_path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
    return std::string(FALLBACK_PROCESS_NAME);
  }
  const auto dot = name.rfind('.');
  // Only the last extension is cut: "/opt/tool.bin" gives "tool" and "a.b.c" gives "a.b". A dot in
  // front is part of the name, so ".tool" stays whole.
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

TransitionEnvironment TransitionEnvironment::of(const platform::AppHandle& app) {
  TransitionEnvironment env;
  // The handle is captured by copy, so the environment does not depend on the lifetime of the
  // caller's reference.
  env.resource_dir = [app] { return app.resource_dir(); };
  env.executable_path = own_executable_path;
  env.process_id = [] { return static_cast<std::uint32_t>(::getpid()); };
  env.spawn = [](const TransitionCommand& command) {
    return spawn_detached(command.program, command.args);
  };
  return env;
}

util::Result<TransitionCommand> transition_command(const TransitionEnvironment& env,
                                                   std::string_view version) {
  auto resource_dir = env.resource_dir();
  if (!resource_dir) return util::err("找不到资源目录：" + resource_dir.error());

  const std::string scripts_dir = join(*resource_dir, TRANSITION_SCRIPTS_DIR);
  const std::string launcher = join(scripts_dir, TRANSITION_LAUNCHER_SCRIPT);
  const std::string progress = join(scripts_dir, TRANSITION_PROGRESS_SCRIPT);
  if (!present(launcher) || !present(progress))
    return util::err("过渡窗脚本缺失：" + utf8_lossy(scripts_dir));

  // A null `environment` stands for the process's own variables, looked up at the time of the
  // call.
  const std::string host = script_host_path(read_windows_folder_variable(
      SYSTEM_ROOT_VARIABLE, env.environment != nullptr ? env.environment : environ));

  auto executable = env.executable_path();
  if (!executable) return util::err("拿不到自身路径：" + executable.error());

  TransitionCommand command;
  command.program = host;
  // The two scripts go by position, launcher first; after them each switch is directly followed by
  // its value, so options must be added in pairs. The path and the process name come from the same
  // lookup and therefore agree.
  command.args = {launcher,           progress,
                  "-AppPath",         *executable,
                  "-AppProcessName",  transition_process_name(*executable),
                  "-OldAppProcessId", std::to_string(env.process_id()),
                  "-Version",         std::string(version),
                  "-TimeoutSeconds",  std::string(TRANSITION_TIMEOUT_SECONDS)};
  return command;
}

util::Result<void> launch_update_transition_window(const TransitionEnvironment& env,
                                                   std::string_view version) {
  auto command = transition_command(env, version);
  if (!command) return util::err(std::move(command).error());
  // Success means that the spawn function reported none of its errors; nothing here waits for the
  // window to appear.
  auto started = env.spawn(*command);
  if (!started) return util::err("拉起过渡窗失败：" + started.error());
  return util::Ok{};
}

util::Result<void> launch_update_transition_window(const platform::AppHandle& app,
                                                   std::string_view version) {
  return launch_update_transition_window(TransitionEnvironment::of(app), version);
}

}  // namespace zorvik::update
