#include "update/process_launch.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace zorvik::update {
namespace {

// Owns a posix_spawn_file_actions_t for the scope of one spawn.
class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

}  // namespace

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU form returns the message, which may or may not live in `buffer`.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

util::Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                  bool search_path) {
  if (program.find('\0') != std::string::npos) return util::err("nul byte found in provided data");
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) return util::err("nul byte found in provided data");
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  FileActions actions;
  if (!actions.ok()) return util::err(os_error_text(ENOMEM));
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors above 2 stay with this process whether or not they carry CLOEXEC.
  if (const int rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); rc != 0) {
    return util::err(os_error_text(rc));
  }
#endif

  pid_t pid = 0;
  const int rc =
      search_path
          ? posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ)
          : posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (rc != 0) return util::err(os_error_text(rc));

  // Nobody waits for the child; this thread only keeps it from lingering as a zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return util::Ok{};
}

}  // namespace zorvik::update
