#pragma once

// The command line every update bench takes: [--size-mib N] [--rounds R].

#include <cstddef>
#include <string>

namespace bench_update {

struct Options {
  std::size_t size_mib = 256;
  int rounds = 7;
};

inline Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--size-mib") options.size_mib = std::stoul(argv[i + 1]);
    if (flag == "--rounds") options.rounds = std::stoi(argv[i + 1]);
  }
  return options;
}

}  // namespace bench_update
