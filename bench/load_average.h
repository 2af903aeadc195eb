#pragma once

// Every bench prints the machine's load average when it starts and when it ends:
// its figures mean little without it.

#include <cstdio>
#include <fstream>
#include <string>

namespace bench {

inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen;
}

inline void print_load_average(const char* when) {
  std::printf("load average (1, 5, 15 min) %s: %s\n", when, load_average().c_str());
  std::fflush(stdout);
}

}  // namespace bench
