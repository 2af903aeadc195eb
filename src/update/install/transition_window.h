#pragma once

// The update transition window: the Windows Script Host running the launcher script
// that ships in "resources" beside the program, told which process is about to be
// replaced and which version is being installed. Best-effort: every failure comes
// back as a text that the install action prints and then ignores.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zorvik::update {

// The Windows folder (or "C:\Windows") followed directly by "\System32\wscript.exe".
std::string script_host_path(const std::optional<std::string>& system_root);

// The executable's file name without its last extension; "zorvik-desktop" when the
// path has no file name or the name is not valid Unicode.
std::string transition_process_name(std::string_view executable_path);

struct TransitionCommand {
  std::string program;
  std::vector<std::string> args;  // the twelve, in order
};

// What the launcher reads from its surroundings; the system's by default.
struct TransitionEnvironment {
  std::function<util::Result<std::string>()> resource_dir;
  std::function<util::Result<std::string>()> executable_path;  // errors are I/O texts
  std::function<std::uint32_t()> process_id;
  std::function<std::optional<std::string>(std::string_view)> variable;
  std::function<util::Result<void>(const TransitionCommand&)> spawn;

  // The resource folder is the one beside the running executable.
  static TransitionEnvironment system();
};

// Forms the command and starts it without waiting. Failure texts carry their
// lead-ins: "找不到资源目录：", "过渡窗脚本缺失：", "拿不到自身路径：", "拉起过渡窗失败：".
util::Result<void> launch_update_transition_window(const TransitionEnvironment& env,
                                                   std::string_view version);

}  // namespace zorvik::update
