#pragma once

// CPU time, which load moves far less than wall time: of one thread of this
// process, and of the web processes a GUI bench started.

#include <pthread.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace bench {

// User plus system time of `thread` (the calling thread by default).
inline double thread_cpu_seconds(pthread_t thread = pthread_self()) {
  clockid_t clock{};
  timespec now{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Every thread of every WebKitWebProcess child of this process, from schedstat
// (nanoseconds; stat counts only scheduler ticks).
inline double web_process_cpu_seconds() {
  double total = 0;
  const std::string parent = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text) || text.find("(WebKitWebProces") == std::string::npos) continue;
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string state, ppid;
    if (!(fields >> state >> ppid) || ppid != parent) continue;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(entry.path() / "task", error)) {
      std::ifstream schedstat(task.path() / "schedstat");
      double ns = 0;
      if (schedstat >> ns) total += ns * 1e-9;
    }
  }
  return total;
}

}  // namespace bench
