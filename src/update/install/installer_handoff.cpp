/*
 * Turns package bytes into a running setup program. hand_off_installer checks the package kind and
 * version text before it touches the disk, then either extracts an archive and looks for a setup
 * program in it or writes the bytes out as one file. The settings pass through the argument
 * builders into an InstallerCommand, which the environment's launch function starts. Order
 * matters: the before-exit hook runs only once the installer is in place, and the file guard is
 * released only after a successful start.
 */
#include "update/install/installer_handoff.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "update/install/windows_cmdline.h"
#include "util/fatal.h"
#include "util/semver.h"

namespace zorvik::update {
namespace {

// Deletes the installer file that the step wrote when it goes, unless released
// first (the setup program took the file).
struct RemoveInstallerFile {
  void operator()(const std::string* path) const { (void)os::remove_file(*path); }
};

// Backslashes are escaped as well as quotes, so C:\Tmp appears in an error text as "C:\\Tmp". This
// form is for messages only; installer_command puts plain quotes around the path it passes on.
std::string quoted_path(std::string_view path) {
  std::string out = "\"";
  for (const char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

util::Result<std::string> make_working_folder(const os::OsResult<std::string>& reported,
                                              const std::string& prefix) {
  if (!reported) return util::err(os::error_text(reported.error()));
  // The setup program gets the path on its command line and may hand it on: only an
  // absolute path names the same file whatever folder the reader is in.
  auto temp_dir = os::absolute_path(*reported);
  if (!temp_dir) return util::err(io_error_at(temp_dir.error(), *reported));
  static constexpr std::string_view CHARS =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, CHARS.size() - 1);
  for (std::size_t attempt = 0; attempt < MAX_WORKING_FOLDER_ATTEMPTS; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += CHARS[pick(source)];
    std::string folder = os::join_path(*temp_dir, name);
    auto made = os::create_folder(folder);
    if (made) return folder;
    // Only a name collision is worth another draw; any other error is returned at once.
    if (!made.error().already_exists) return util::err(io_error_at(made.error(), folder));
  }
  return util::err("too many temporary files exist at path " + quoted_path(*temp_dir));
}

// Written in one pass; a file that could not be written whole is removed again.
util::Result<void> write_installer_file(const std::string& path,
                                        std::span<const std::uint8_t> package) {
  auto file = os::NewFile::create(path, os::NewFile::Mode::Installer);
  if (!file) return util::err(io_error_at(file.error(), path));
  auto written = file->write(package);
  // The file is closed even after a failed write, so that this happens before the removal below,
  // and close can report an error of its own. The first failure is the one returned.
  auto closed = file->close();
  if (written && closed) return util::Ok{};
  (void)os::remove_file(path);
  return util::err(io_error_at(written ? closed.error() : written.error(), path));
}

// The extension is what follows the name's last ".", so ".exe" itself qualifies.
bool has_extension(std::string_view name, std::string_view extension) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot + 1) == extension;
}

// The first top-level entry, in listing order, whose extension is exactly "exe" or "msi".
util::Result<std::pair<PackageKind, std::string>> find_setup_program(const std::string& folder) {
  auto names = os::list_folder(folder);
  if (!names) return util::err(io_error_at(names.error(), folder));
  for (const auto& name : *names) {
    if (has_extension(name, "exe"))
      return std::pair{PackageKind::Nsis, os::join_path(folder, name)};
    if (has_extension(name, "msi")) return std::pair{PackageKind::Msi, os::join_path(folder, name)};
  }
  return util::err("binary for the current target not found in the archive");
}

}  // namespace

std::optional<InstallMode> parse_install_mode(std::string_view text) {
  if (text == "basicUi") return InstallMode::BasicUi;
  if (text == "quiet") return InstallMode::Quiet;
  if (text == "passive") return InstallMode::Passive;
  return std::nullopt;
}

std::string io_error_at(const os::OsError& error, std::string_view path) {
  return os::error_text(error) + " at path " + quoted_path(path);
}

// /ARGS comes last because the client's own arguments follow it. Quiet mode with process arguments
// {"app", "a b"} gives /S /UPDATE /R /ARGS "a b"; BasicUi adds neither a mode switch nor /R.
std::vector<std::string> nsis_arguments(const InstallerSettings& settings) {
  std::vector<std::string> args;
  if (settings.install_mode == InstallMode::Quiet) args.emplace_back("/S");
  if (settings.install_mode == InstallMode::Passive) args.emplace_back("/P");
  args.emplace_back("/UPDATE");
  // The setup program starts the client again, with its arguments.
  if (settings.install_mode != InstallMode::BasicUi) args.emplace_back("/R");
  args.emplace_back("/ARGS");
  for (std::size_t i = 1; i < settings.process_args.size(); ++i) {
    args.push_back(nsis_escape(settings.process_args[i]));
  }
  return args;
}

// The launch arguments are packed into a single property value, so they are escaped one by one,
// joined with blanks, and then wrapped in one outer pair of quotes. For {"app", "--a", "b c"} the
// last entry is LAUNCHAPPARGS="--a ""b c""", where a doubled quote stands for a literal one inside
// the value. With nothing to pass on, the value is an empty quoted text.
std::vector<std::string> msi_arguments(const InstallerSettings& settings,
                                       std::string_view quoted_installer_path) {
  std::vector<std::string> args{"/i", std::string(quoted_installer_path)};
  switch (settings.install_mode) {
    case InstallMode::BasicUi:
      args.emplace_back("/qb+");
      break;
    case InstallMode::Quiet:
      args.emplace_back("/quiet");
      break;
    case InstallMode::Passive:
      args.emplace_back("/passive");
      break;
  }
  args.emplace_back("/promptrestart");
  args.emplace_back("AUTOLAUNCHAPP=True");
  std::vector<std::string> escaped;
  for (std::size_t i = 1; i < settings.process_args.size(); ++i) {
    escaped.push_back(msi_escape(settings.process_args[i]));
  }
  args.push_back("LAUNCHAPPARGS=\"" + join_parameters(escaped) + "\"");
  return args;
}

InstallerCommand installer_command(PackageKind kind, const std::string& installer_path,
                                   const InstallerSettings& settings,
                                   const std::optional<std::string>& system_root) {
  if (kind == PackageKind::Msi) {
    InstallerCommand command;
    command.program = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
    // join_parameters quotes nothing, so the path needs its quotes here; otherwise a blank in a
    // folder name would split it into two arguments.
    command.parameters = join_parameters(msi_arguments(settings, "\"" + installer_path + "\""));
    return command;
  }
  return InstallerCommand{installer_path, join_parameters(nsis_arguments(settings))};
}

HandoffEnvironment system_handoff_environment() {
  HandoffEnvironment env;
  env.temp_dir = os::temp_folder();
  env.system_root = windows_folder(os::environment_variable("SYSTEMROOT"));
  env.launch = [](const InstallerCommand& command) {
    return os::shell_execute(command.program, command.parameters);
  };
  env.exit = util::exit_process;
  return env;
}

std::string hand_off_installer(const InstallerSettings& settings,
                               std::span<const std::uint8_t> package,
                               const HandoffEnvironment& env) {
  const auto kind = package_kind(package);
  if (!kind) return "invalid updater binary format";
  // The version names files and reaches the setup program: only a canonical
  // version text (digits, letters, '.', '-', '+') may do either.
  if (const auto parsed = util::parse_version(settings.version);
      !parsed || parsed->to_string() != settings.version) {
    return "invalid update version text";
  }

  auto folder = make_working_folder(
      env.temp_dir, std::string(UPDATE_PACKAGE_NAME) + "-" + settings.version + "-updater-");
  if (!folder) return std::move(folder).error();

  // For a ZIP this is replaced by the kind of the program found inside. installer_command must not
  // be given Zip, since it treats any kind other than Msi as a directly runnable program.
  PackageKind setup_kind = *kind;
  std::string installer;
  // Declared after installer so that it is destroyed first, while the path it points to still
  // exists.
  std::unique_ptr<const std::string, RemoveInstallerFile> guard;
  if (*kind == PackageKind::Zip) {
    auto extracted = extract_zip(package, *folder);
    if (!extracted) return std::move(extracted).error();
    auto found = find_setup_program(*folder);
    if (!found) return std::move(found).error();
    setup_kind = found->first;
    installer = found->second;
  } else {
    installer =
        os::join_path(*folder, std::string(UPDATE_PACKAGE_NAME) + "-" + settings.version +
                                   "-installer" + (*kind == PackageKind::Nsis ? ".exe" : ".msi"));
    auto written = write_installer_file(installer, package);
    if (!written) return std::move(written).error();
    // Armed only after a complete write, because write_installer_file removes its own partial
    // file. From here a failed launch deletes the installer on return.
    guard.reset(&installer);
  }

  // Earlier failures return without running this hook, so no clean-up has happened when they are
  // reported. Past this point only a failed launch returns, and it has its own hook.
  if (env.before_exit) env.before_exit();

  const InstallerCommand command =
      installer_command(setup_kind, installer, settings, env.system_root);
  auto started = env.launch(command);
  if (started) {
    (void)guard.release();  // the setup program owns the file from here on
    // What the program wrote before the hand-off must not be lost with the process.
    std::fflush(stdout);
    env.exit(0);
    util::exit_process(0);
  }
  if (env.after_failed_launch) env.after_failed_launch();
  return std::move(started).error();
}

}  // namespace zorvik::update
