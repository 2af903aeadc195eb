// What holding a package in memory costs before any byte is downloaded: writing
// N MiB in 16 KiB pieces into memory the process has never touched, into the same
// memory once its pages were populated (as the download's prefaulter does), and
// into memory written once already. The tools the update bench compares with write
// to /dev/null and read through a small reused buffer, so they never pay the first.
//
//   build/default/bench/update/update_fresh_memory_bench [--size-mib N] [--rounds R]

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../load_average.h"
#include "options.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t PIECE = 16384;

double write_all(char* to, std::size_t size, const std::vector<char>& piece) {
  const auto start = Clock::now();
  for (std::size_t at = 0; at + PIECE <= size; at += PIECE)
    std::memcpy(to + at, piece.data(), PIECE);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const auto [size_mib, rounds] = bench_update::read_options(argc, argv);
  const std::size_t size = size_mib << 20;
  const std::vector<char> piece(PIECE, 'p');
  bench::print_load_average("at the start");
  std::vector<double> fresh, populated, populating, again;
  for (int round = 0; round < rounds; ++round) {
    for (const bool populate : {round % 2 == 0, round % 2 != 0}) {
      void* memory =
          mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (memory == MAP_FAILED) {
        std::perror("mmap");
        return 1;
      }
      char* bytes = static_cast<char*>(memory);
      if (populate) {
        const auto start = Clock::now();
        (void)madvise(bytes, size, MADV_POPULATE_WRITE);
        populating.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        populated.push_back(write_all(bytes, size, piece));
      } else {
        fresh.push_back(write_all(bytes, size, piece));
      }
      again.push_back(write_all(bytes, size, piece));
      munmap(memory, size);
    }
  }
  std::printf("%zu MiB in %zu-byte pieces, medians of %d rounds (the two kinds alternate first)\n",
              size_mib, PIECE, rounds);
  std::printf("first write into untouched memory: %.3f s\n", median(fresh));
  std::printf("populating the pages (MADV_POPULATE_WRITE): %.3f s, then the first write: %.3f s\n",
              median(populating), median(populated));
  std::printf("writing the same memory again: %.3f s\n", median(again));
  bench::print_load_average("at the end");
}
