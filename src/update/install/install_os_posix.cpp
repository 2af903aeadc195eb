// Stand-ins for the Windows calls of the install path, on this system: the same
// behaviour where the system has it (files, folders, processes), Windows' rules
// where it does not (environment names without regard to case).

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "update/install/install_os.h"
#include "util/ascii.h"
#include "util/os_error.h"
#include "util/thread.h"

extern char** environ;

namespace zorvik::update::os {
namespace {

// Reads errno, so it must run straight after the failed call, before anything else can overwrite
// it.
OsError last_error() { return OsError{static_cast<std::uint32_t>(errno), errno == EEXIST}; }
OsError os_error(const std::error_code& ec) {
  // already_exists stays false on this route; only last_error() sets it.
  return OsError{static_cast<std::uint32_t>(ec.value())};
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// posix_spawn from an argument vector, no shell; only descriptors 0 to 2 inherited.
util::Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                  bool search_path) {
  // c_str() would silently cut a text at an embedded NUL, so such a text is refused before
  // anything is started.
  if (holds_nul(program)) return util::err("nul byte found in provided data");
  std::vector<char*> argv;
  // Two more than the arguments: the program's name in front and the closing null pointer.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) {
    if (holds_nul(arg)) return util::err("nul byte found in provided data");
    // The pointers borrow from program and args, which both outlive the spawn call, so nothing is
    // copied.
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t storage;
  if (const int rc = posix_spawn_file_actions_init(&storage); rc != 0) {
    return util::err(error_text(static_cast<std::uint32_t>(rc)));
  }
  // Owns no memory, only the duty to destroy the initialised actions on every return from here on;
  // it is therefore built after init has succeeded.
  const std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> actions(
      &storage, posix_spawn_file_actions_destroy);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors above 2 stay with this process whether or not they carry CLOEXEC.
  if (const int rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); rc != 0) {
    return util::err(error_text(static_cast<std::uint32_t>(rc)));
  }
#endif

  pid_t pid = 0;
  const int rc =
      search_path
          ? posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ)
          : posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  // The posix_spawn family returns its error number instead of setting errno, so rc is what gets
  // translated.
  if (rc != 0) return util::err(error_text(static_cast<std::uint32_t>(rc)));

  // Nobody waits for the child; this thread only keeps it from lingering as a zombie.
  // Without it the child still runs: a refused thread changes nothing else.
  (void)util::start_detached(util::start_thread,
                             [pid] {
                               int status = 0;
                               // A signal can interrupt the wait before the child has ended; only
                               // EINTR repeats it, and other errors end the thread.
                               while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                               }
                             },
                             {.name = "child reaper"});
  return util::Ok{};
}

}  // namespace

std::string error_text(std::uint32_t code) { return util::os_error_text(static_cast<int>(code)); }

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // "/tmp" and "a" give "/tmp/a", and so do "/tmp/" and "a"; an empty folder gives plain "a", not
  // "/a".
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

OsResult<std::string> temp_folder() {
  std::error_code ec;
  auto folder = std::filesystem::temp_directory_path(ec);
  if (ec) return util::Err{os_error(ec)};
  return folder.string();
}

OsResult<std::string> absolute_path(const std::string& path) {
  std::error_code ec;
  const auto full = std::filesystem::absolute(path, ec);
  if (ec) return util::Err{os_error(ec)};
  // As GetFullPathNameW does: "." and ".." are taken by their text.
  return full.lexically_normal().string();
}

OsResult<void> create_folder(const std::string& path) {
  // Makes one level only, open to the owner alone. A name already taken is an error with
  // already_exists set, which lets a caller tell a collision from other failures.
  if (::mkdir(path.c_str(), 0700) != 0) return util::Err{last_error()};
  return util::Ok{};
}

OsResult<void> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return util::Err{last_error()};
  return util::Ok{};
}

OsResult<std::vector<std::string>> list_folder(const std::string& path) {
  std::error_code ec;
  std::vector<std::string> names;
  // A failed open or step sets ec and ends the loop; the check after it then drops the names
  // gathered so far, so a partial list is never returned.
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return util::Err{os_error(ec)};
  return names;
}

bool path_present(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

OsResult<NewFile> NewFile::create(const std::string& path, Mode mode) {
  // A setup program is a program: it is created executable, and new.
  const int flags =
      O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (mode == Mode::Installer ? O_EXCL : O_TRUNC);
  // O_EXCL makes an Installer file fail with already_exists when the name is taken, even by a
  // link. Replace empties an existing file instead, and O_NOFOLLOW makes it fail on a link rather
  // than write to the link's target.
  const int fd = ::open(path.c_str(), flags, mode == Mode::Installer ? 0700 : 0644);
  if (fd < 0) return util::Err{last_error()};
  return NewFile(fd);
}

NewFile::~NewFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

OsResult<void> NewFile::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  // The system may accept fewer bytes than offered, so the loop goes on from where the last call
  // stopped. After an error the file keeps the part already written. An empty span writes nothing
  // and succeeds.
  while (done < bytes.size()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Err{last_error()};
    }
    done += static_cast<std::size_t>(n);
  }
  return util::Ok{};
}

OsResult<void> NewFile::close() {
  const int fd = static_cast<int>(handle_);
  // Cleared before the close, and so also when it fails: the number may soon belong to another
  // file, which the destructor must not close.
  handle_ = -1;
  if (::close(fd) != 0) return util::Err{last_error()};
  return util::Ok{};
}

std::optional<std::string> environment_variable(std::string_view name) {
  std::optional<std::string_view> found;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view item(*entry);
    // Splits at the first '=', so "A=b=c" has the value "b=c".
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = item.substr(0, eq);
    if (key == name) {
      found = item.substr(eq + 1);
      break;  // an exact match wins over one that differs in case
    }
    // Keeps the first entry that differs only in case and searches on. Asked for "PATH" with
    // "Path=/a" before "PATH=/b", it holds "/a" until the exact entry replaces it with "/b".
    if (!found && util::ascii_iequals(key, name)) found = item.substr(eq + 1);
  }
  if (!found) return std::nullopt;
  // Copied out, because the view points into the environment block itself.
  return std::string(*found);
}

OsResult<std::string> executable_path() {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return util::Err{os_error(ec)};
  return path.string();
}

util::Result<std::string> executable_folder() {
  std::error_code ec;
  // Resolves every link on the way, where executable_path() reads just the one link.
  const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return util::err("unknown path");
  return exe.parent_path().string();
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  // The system ends each argument with a NUL, so splitting there keeps spaces and empty arguments
  // intact and adds no extra entry at the end.
  for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(std::move(arg));
  // Keeps the promise of a first element, so callers can skip it without a check when the list
  // could not be read.
  if (args.empty()) args.emplace_back();
  return args;
}

util::Result<void> shell_execute(const std::string& program, const std::string& parameters) {
  // The parameter text is passed whole as one argument, not split at spaces, and even an empty
  // text is passed. "setup" is looked up on PATH, "/tmp/setup" is not.
  return spawn_detached(program, {parameters}, program.find('/') == std::string::npos);
}

util::Result<void> create_process(const std::string& program,
                                  const std::vector<std::string>& args) {
  // No PATH search: a bare name is taken relative to the current folder.
  return spawn_detached(program, args, false);
}

}  // namespace zorvik::update::os
