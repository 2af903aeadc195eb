#pragma once

// A child process for the end-to-end tests: started from an argument vector with
// a chosen environment, its standard output and error going to files.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"

namespace e2e {

class ChildProcess {
 public:
  // env_overrides: "NAME=value" entries that replace or extend the environment.
  ChildProcess(std::vector<std::string> argv, const std::vector<std::string>& env_overrides,
               const std::string& stdout_path, const std::string& stderr_path);
  ~ChildProcess();  // ends the child (SIGTERM, then SIGKILL) if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // The exit status once the child has exited normally within the timeout; -1 for
  // a child ended by a signal; nullopt when it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  void terminate();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// How the tests and the start-up benchmark read a child's output files.
using test_support::read_file;

}  // namespace e2e
