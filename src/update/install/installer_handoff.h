#pragma once

// The install step: hands a verified package to its setup program and ends the
// client. The package kind comes from its first bytes; the setup program is put in
// a new working folder below the temporary folder; the platform cleans up (the
// before-exit hook); the program is started with the parameter text of the install
// mode; the process ends with status 0. Returns only on failure, with the updater's
// error text (the install action puts "安装失败：" in front).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/install/install_os.h"
#include "update/install/package_kind.h"
#include "util/result.h"

namespace zorvik::update {

inline constexpr std::string_view UPDATE_PACKAGE_NAME = "Zorvik";
inline constexpr std::size_t MAX_WORKING_FOLDER_ATTEMPTS = 65'536;

enum class InstallMode { BasicUi, Quiet, Passive };

// "basicUi", "quiet", "passive"; anything else: none.
std::optional<InstallMode> parse_install_mode(std::string_view text);

struct InstallerSettings {
  std::string version;  // the offered version, canonical SemVer text
  InstallMode install_mode = InstallMode::Quiet;
  std::vector<std::string> process_args;  // the running process's; the first is never passed on
};

// The setup program and its parameter text, as ShellExecuteW would get them.
struct InstallerCommand {
  std::string program;
  std::string parameters;
};

// The argument lists before joining. `installer_path` is the MSI path already
// wrapped in double quotes for MSI.
std::vector<std::string> nsis_arguments(const InstallerSettings& settings);
std::vector<std::string> msi_arguments(const InstallerSettings& settings,
                                       std::string_view quoted_installer_path);

// Program and parameters for an installer on disk. `system_root` is the Windows
// folder when known (MSI: "<root>\System32\msiexec.exe", else "msiexec.exe",
// which the shell looks up itself).
InstallerCommand installer_command(PackageKind kind, const std::string& installer_path,
                                   const InstallerSettings& settings,
                                   const std::optional<std::string>& system_root);

// The system's I/O error text and the path as a quoted, escaped text:
// `No such file or directory (os error 2) at path "/tmp/x"`.
std::string io_error_at(const os::OsError& error, std::string_view path);

// Extracts a ZIP package (libzip, from memory) into the folder (installer_handoff_zip.cpp).
// Entry names that are absolute, climb out with "..", or name a Windows device or a
// stream refuse the whole archive before anything is written. Errors: "invalid Zip
// archive: <detail>" or "unsupported Zip archive: <detail>", or an io_error_at text.
util::Result<void> extract_zip(std::span<const std::uint8_t> archive, const std::string& folder);

// The surroundings of the hand-off: the system's by default (system_handoff_environment);
// the install action puts the application's clean-up and exit in, tests put fakes.
struct HandoffEnvironment {
  // The user's temporary folder as the system reported it, relative or not, or the
  // system's error when it reported none (then nothing is written and nothing started).
  os::OsResult<std::string> temp_dir = util::Err{os::OsError{}};
  std::optional<std::string> system_root;
  std::function<void()> before_exit;  // may be empty
  std::function<util::Result<void>(const InstallerCommand&)> launch;
  // Ends the process with the status. If it returns, the process ends all the same.
  std::function<void(int)> exit;
  // After a failed start, with the windows already hidden (may be empty).
  std::function<void()> after_failed_launch;
};

// The user's temporary folder, "SYSTEMROOT", the shell start and the process end.
HandoffEnvironment system_handoff_environment();

// Does not return once the setup program has started: standard output is flushed
// and the process ends with status 0. Otherwise returns the error text.
[[nodiscard]] std::string hand_off_installer(const InstallerSettings& settings,
                                             std::span<const std::uint8_t> package,
                                             const HandoffEnvironment& env);

}  // namespace zorvik::update
