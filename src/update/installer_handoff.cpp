/*
 * Takes update package bytes to a started setup program. hand_off_installer tells the package kind
 * from the bytes, makes a fresh working folder, then either unpacks a zip there and looks for a
 * setup program, or writes the bytes out as one executable file. The argument builders turn the
 * settings into the command that the environment's launch callback starts. The exit callback runs
 * only after a launch that succeeded; failures before that go back to the caller as error texts.
 */
#include "update/installer_handoff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "update/installer_handoff_zip.h"
#include "update/process_launch.h"
#include "update/windows_cmdline.h"
#include "util/semver.h"

namespace zorvik::update {
namespace {

namespace fs = std::filesystem;

// Deletes the installer file that the step wrote, unless the setup program took it.
class InstallerFileGuard {
 public:
  explicit InstallerFileGuard(fs::path path) : path_(std::move(path)) {}
  InstallerFileGuard(const InstallerFileGuard&) = delete;
  InstallerFileGuard& operator=(const InstallerFileGuard&) = delete;
  ~InstallerFileGuard() {
    // An empty path means keep() ran. The result of unlink is ignored: a destructor has no way to
    // report it.
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void keep() { path_.clear(); }

 private:
  fs::path path_;
};

// Escapes only '"' and '\', so a folder named a"b shows as "a\"b" in an error text; other bytes
// pass unchanged.
std::string quoted_path(const fs::path& path) {
  std::string out = "\"";
  for (const char c : path.string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// mkdir both tests and claims a name in one step, so a returned folder was created by this call
// and, with mode 0700, is closed to other users. Six draws from 62 characters give about 57
// billion names per prefix, which makes a second attempt rare.
util::Result<fs::path> make_working_folder(const fs::path& temp_dir, const std::string& prefix) {
  static constexpr std::string_view CHARS =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  // The distribution includes both ends, so the upper bound is the last index, 61, and not the
  // size.
  std::uniform_int_distribution<std::size_t> pick(0, CHARS.size() - 1);
  for (std::size_t attempt = 0; attempt < MAX_WORKING_FOLDER_ATTEMPTS; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += CHARS[pick(source)];
    fs::path folder = temp_dir / name;
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    // Only a taken name is worth another draw; an error such as a missing temp_dir ends the search
    // at once.
    if (errno != EEXIST) return util::err(io_error_at(errno, folder));
  }
  return util::err("too many temporary files exist at path " + quoted_path(temp_dir));
}

util::Result<void> write_installer_file(const fs::path& path,
                                        std::span<const std::uint8_t> package) {
  // The setup program is a program: it is created executable, new, and written in one pass.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  // Returns before the unlink below, so a file that already stood at this path is left alone.
  if (fd < 0) return util::err(io_error_at(errno, path));
  std::size_t done = 0;
  int failure = 0;
  while (done < package.size()) {
    const ssize_t n = ::write(fd, package.data() + done, package.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    // write may take less than it was given: after 60 of 100 bytes, the next pass starts at offset
    // 60 with 40 left.
    done += static_cast<std::size_t>(n);
  }
  // close can report a write error that was held back until now. An earlier failure is kept, as it
  // is nearer to the cause.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    ::unlink(path.c_str());
    // Uses the saved code, because the unlink above may have changed errno.
    return util::err(io_error_at(failure, path));
  }
  return util::Ok{};
}

// The first top-level entry, in listing order, whose extension is exactly "exe" or "msi".
util::Result<std::pair<PackageKind, fs::path>> find_setup_program(const fs::path& folder) {
  std::error_code ec;
  // An error while listing ends the loop just as the end of the folder does, so the caller gets
  // the same "not found" text.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if (ext == ".exe") return std::pair{PackageKind::Nsis, it->path()};
    if (ext == ".msi") return std::pair{PackageKind::Msi, it->path()};
  }
  return util::err("binary for the current target not found in the archive");
}

// Parsing and printing must give back the same text, which also turns down a spelling that the
// parser accepts but would write differently.
bool is_canonical_version(const std::string& text) {
  const auto parsed = util::parse_version(text);
  return parsed.ok() && parsed->to_string() == text;
}

}  // namespace

std::optional<InstallMode> parse_install_mode(std::string_view text) {
  if (text == "basicUi") return InstallMode::BasicUi;
  if (text == "quiet") return InstallMode::Quiet;
  if (text == "passive") return InstallMode::Passive;
  return std::nullopt;
}

std::string io_error_at(int code, const fs::path& path) {
  return os_error_text(code) + " at path " + quoted_path(path);
}

// The order matters: the program's own arguments follow "/ARGS", and installer_args come last.
// Quiet with relaunch and process_args {app, x} gives /S /UPDATE /R /ARGS, the escaped x, then
// installer_args.
std::vector<std::string> nsis_arguments(const InstallerSettings& settings) {
  std::vector<std::string> args;
  if (settings.install_mode == InstallMode::Quiet) args.emplace_back("/S");
  if (settings.install_mode == InstallMode::Passive) args.emplace_back("/P");
  args.emplace_back("/UPDATE");
  if (settings.relaunch) {
    if (settings.install_mode != InstallMode::BasicUi) args.emplace_back("/R");
    args.emplace_back("/ARGS");
    // Element 0 is skipped as the program's own name; an empty list adds nothing.
    for (std::size_t i = 1; i < settings.process_args.size(); ++i) {
      args.push_back(nsis_escape(settings.process_args[i]));
    }
  }
  args.insert(args.end(), settings.installer_args.begin(), settings.installer_args.end());
  return args;
}

// The path goes in as it stands, so the caller must have put the quotes around it;
// installer_command does.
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
  args.insert(args.end(), settings.installer_args.begin(), settings.installer_args.end());
  if (settings.relaunch) {
    args.emplace_back("AUTOLAUNCHAPP=True");
    std::vector<std::string> escaped;
    for (std::size_t i = 1; i < settings.process_args.size(); ++i) {
      escaped.push_back(msi_escape(settings.process_args[i]));
    }
    // The quotes around the joined text keep it one property value even when it holds blanks.
    args.push_back("LAUNCHAPPARGS=\"" + join_parameters(escaped) + "\"");
  }
  return args;
}

InstallerCommand installer_command(PackageKind kind, const std::string& installer_path,
                                   const InstallerSettings& settings,
                                   const std::optional<std::string>& system_root) {
  // An MSI package is data that msiexec opens, while an NSIS installer is itself the program to
  // run. With system_root "C:\Windows" the program is C:\Windows\System32\msiexec.exe; without it,
  // the bare name is left to a path search.
  if (kind == PackageKind::Msi) {
    InstallerCommand command;
    if (system_root) {
      command.program = *system_root + "\\System32\\msiexec.exe";
    } else {
      command.program = "msiexec.exe";
      command.search_path = true;
    }
    command.parameters = join_parameters(msi_arguments(settings, "\"" + installer_path + "\""));
    return command;
  }
  return InstallerCommand{installer_path, join_parameters(nsis_arguments(settings)), false};
}

util::Result<void> hand_off_installer(const InstallerSettings& settings,
                                      std::span<const std::uint8_t> package,
                                      const HandoffEnvironment& env) {
  const auto kind = package_kind(package);
  if (!kind) return util::err("invalid updater binary format");
  // The version names files and reaches the setup program: only a canonical
  // version text (digits, letters, '.', '-', '+') may do either.
  if (!is_canonical_version(settings.version)) return util::err("invalid update version text");

  // Package "app" at version 1.2.0 gives a folder named "app-1.2.0-updater-" plus six random
  // characters.
  auto folder = make_working_folder(env.temp_dir,
                                    settings.package_name + "-" + settings.version + "-updater-");
  if (!folder) return util::err(std::move(folder).error());

  PackageKind setup_kind = *kind;
  fs::path installer;
  // Stays empty for a zip, so the guard deletes only an installer written directly from the
  // package.
  std::optional<InstallerFileGuard> guard;
  if (*kind == PackageKind::Zip) {
    auto extracted = extract_zip(package, *folder);
    if (!extracted) return extracted;
    auto found = find_setup_program(*folder);
    if (!found) return util::err(std::move(found).error());
    setup_kind = found->first;
    installer = found->second;
  } else {
    installer = *folder / (settings.package_name + "-" + settings.version + "-installer" +
                           (*kind == PackageKind::Nsis ? ".exe" : ".msi"));
    auto written = write_installer_file(installer, package);
    if (!written) return written;
    // Set only after a complete write, since write_installer_file removes its own partial file.
    guard.emplace(installer);
  }

  // Runs before the launch, when its outcome is still open; after_failed_launch is the counterpart
  // for a launch that fails. Both hooks may be empty, whereas launch and exit are called without a
  // test.
  if (env.before_exit) env.before_exit();

  const InstallerCommand command =
      installer_command(setup_kind, installer.string(), settings, env.system_root);
  auto started = env.launch(command);
  if (started) {
    // Must come before exit: if that callback returns, the guard's destructor would otherwise
    // delete the installer while the setup program needs it.
    if (guard) guard->keep();  // the setup program owns the file from here on
    env.exit(0);
    return util::Ok{};
  }
  if (env.after_failed_launch) env.after_failed_launch();
  return util::err(std::move(started).error());
}

}  // namespace zorvik::update
