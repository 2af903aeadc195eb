/*
 * Starts a program with fork and execve, sends its output to two files, and later collects its
 * exit status or ends it. The constructor prepares everything the child needs before the fork.
 * wait_exit records in reaped_ that the status was collected, and terminate, which the destructor
 * calls, depends on that flag.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/wait.h"

extern char** environ;

namespace e2e {

ChildProcess::ChildProcess(std::vector<std::string> argv,
                           const std::vector<std::string>& env_overrides,
                           const std::string& stdout_path, const std::string& stderr_path) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string& override_entry : env_overrides) {
      replaced = replaced || override_entry.substr(0, override_entry.find('=')) == name;
    }
    if (!replaced) {
      env.push_back(text);
    }
  }
  env.insert(env.end(), env_overrides.begin(), env_overrides.end());

  // The pointers borrow the strings' buffers, so argv and env must stay unchanged until execve.
  // Building them in the child would allocate memory, which is not async-signal-safe.
  std::vector<char*> argv_ptrs;
  for (std::string& arg : argv) {
    argv_ptrs.push_back(arg.data());
  }
  argv_ptrs.push_back(nullptr);
  std::vector<char*> env_ptrs;
  for (std::string& entry : env) {
    env_ptrs.push_back(entry.data());
  }
  env_ptrs.push_back(nullptr);

  // The child ends with the thread that started it: a test program cut short (its
  // watch, a time limit) leaves no client or stand-in behind holding a port or a
  // window for the next run. Only async-signal-safe calls between fork and exec.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // If the parent ended before prctl took effect, no death signal would come; a changed getppid
    // reveals that.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    const int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    // With descriptor 1 closed in the parent, open can return 1 itself, and closing it would lose
    // the output.
    if (out > 2) close(out);
    if (err > 2) close(err);
    execve(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
    // Reached only when execve fails: started() is still true, and wait_exit gives 127.
    _exit(127);
  }
}

ChildProcess::~ChildProcess() { terminate(); }

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) {
    return std::nullopt;
  }
  // waitpid yields the status once, so later calls stop at reaped_ and reuse status_.
  const auto reap = [&] { return reaped_ = reaped_ || waitpid(pid_, &status_, WNOHANG) == pid_; };
  if (!test_support::poll_until(reap, timeout)) {
    return std::nullopt;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void ChildProcess::terminate() {
  // Once reaped, the pid may be given to another process, so it must not be signalled.
  if (pid_ <= 0 || reaped_) {
    return;
  }
  kill(pid_, SIGTERM);
  if (!wait_exit(std::chrono::seconds(5))) {
    kill(pid_, SIGKILL);
    (void)wait_exit(std::chrono::seconds(5));
  }
}

}  // namespace e2e
