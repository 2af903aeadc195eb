// Start-up benchmark: for the client and for a bare WebKitGTK window on the same
// page of the local stand-in, in alternating runs: the time from the process start
// to its window being mapped, and the resident memory of the process with its
// web-content process once the page has loaded.
//   bench_startup [runs]   (needs an X display: run under xvfb-run)

#include <dirent.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "child_process.h"
#include "standin_stats.h"
#include "x11_probe.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Memory {
  long rss_kib = 0;  // the process and its web-content process
  long pss_kib = 0;
  long all_rss_kib = 0;  // every process of the tree (network process included)
};

struct Run {
  double map_ms = 0;
  Memory memory;
};

long status_field_kib(const std::string& file, const std::string& field) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) {
      return std::stol(line.substr(field.size()));
    }
  }
  return 0;
}

std::string comm_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string comm;
  std::getline(in, comm);
  return comm;
}

pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) {
    return 0;
  }
  std::istringstream rest(stat.substr(close + 2));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

std::vector<pid_t> tree_of(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit)) {
      const pid_t pid = std::stoi(name);
      all.emplace_back(pid, parent_of(pid));
    }
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : all) {
      if (parent == tree[i]) {
        tree.push_back(pid);
      }
    }
  }
  return tree;
}

Memory memory_of(pid_t root) {
  Memory memory;
  for (const pid_t pid : tree_of(root)) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const long rss = status_field_kib(proc + "/status", "VmRSS:");
    const long pss = status_field_kib(proc + "/smaps_rollup", "Pss:");
    memory.all_rss_kib += rss;
    if (pid == root || comm_of(pid).rfind("WebKitWebProces", 0) == 0) {
      memory.rss_kib += rss;
      memory.pss_kib += pss;
    }
  }
  return memory;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds period) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(period);
  }
  return true;
}

// A pid gone from /proc has ended, and so has a zombie once its last thread has
// gone: a zombie whose main thread went first may still have threads writing. A
// zombie of our own (inherited as the subreaper) is reaped on the way, so the runs
// leave none piling up.
bool ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) {
    return true;
  }
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) {
    return false;
  }
  std::istringstream rest(stat.substr(close + 2));
  std::string state;
  std::string skipped;
  rest >> state;
  for (int field = 4; field < 20; ++field) {  // num_threads is the 20th field
    rest >> skipped;
  }
  long threads = 0;
  rest >> threads;
  if (state != "Z" || threads > 1) {
    return false;
  }
  (void)waitpid(pid, nullptr, WNOHANG);
  return true;
}

// WebKit's web and network processes outlive the client for a moment and keep
// writing into its profile, so the folder goes only once they have ended. A wait
// that runs out still tries the removal, and a failed removal costs one line, not
// the figures of the runs.
void remove_when_ended(const std::vector<pid_t>& pids, const std::string& folder) {
  (void)wait_until([&] { return std::all_of(pids.begin(), pids.end(), ended); }, 10s, 20ms);
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error) {
    std::fprintf(stderr, "cannot remove %s: %s\n", folder.c_str(), error.message().c_str());
  }
}

// What a child that ended by itself left running. The benchmark inherits that as
// the subreaper, so it is all of our tree but us and the `kept` (stand-in) tree.
std::vector<pid_t> left_behind(pid_t kept) {
  const std::vector<pid_t> keep = tree_of(kept);
  std::vector<pid_t> left;
  for (const pid_t pid : tree_of(getpid())) {
    if (pid != getpid() && std::find(keep.begin(), keep.end(), pid) == keep.end()) {
      left.push_back(pid);
    }
  }
  return left;
}

int page_loads(const std::string& origin) {
  const auto stats = e2e::standin_stats(origin, build_settings::DEV_TRUST_CERT);
  return stats ? (*stats)["paths"].value("/static/app.js", 0) : -1;
}

std::optional<Run> measure(e2e::XProbe& probe, const std::vector<std::string>& argv,
                           const std::string& dir) {
  const std::string origin = build_settings::BASE_URL;
  const int loads_before = page_loads(origin);
  const auto started = Clock::now();
  e2e::ChildProcess child(
      argv, {"XDG_DATA_HOME=" + dir + "/profile/data", "XDG_CACHE_HOME=" + dir + "/profile/cache"},
      dir + "/child.out", dir + "/child.err");
  Run run;
  auto since_start = [&] {
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  };
  if (!wait_until([&] { return probe.viewable_window_of(child.pid()).has_value(); }, 30s, 1ms)) {
    std::fprintf(stderr, "no window from %s\n", argv[0].c_str());
    return std::nullopt;
  }
  run.map_ms = since_start();
  if (!wait_until([&] { return page_loads(origin) > loads_before; }, 30s, 20ms)) {
    std::fprintf(stderr, "the page did not load in %s (loads before %d, now %d)\n", argv[0].c_str(),
                 loads_before, page_loads(origin));
    return std::nullopt;
  }
  std::this_thread::sleep_for(3s);  // let the page's scripts and first paint finish
  run.memory = memory_of(child.pid());
  // Taken before the client ends: its helpers then move out of its tree.
  const std::vector<pid_t> tree = tree_of(child.pid());
  child.terminate();
  remove_when_ended(tree, dir + "/profile");
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  e2e::XProbe probe;
  if (!probe.connected()) {
    std::fprintf(stderr, "no X display; run under xvfb-run\n");
    return 2;
  }
  char pattern[] = "/tmp/zorvik-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    return 2;
  }
  const std::string dir = pattern;
  // The first-look client ends itself before its WebKit processes; as their
  // subreaper the benchmark still finds them, in its own tree, to wait for.
  (void)prctl(PR_SET_CHILD_SUBREAPER, 1);
  e2e::ChildProcess standin({ZORVIK_STANDIN_EXE}, {}, dir + "/standin.out", dir + "/standin.err");
  if (!wait_until(
          [&] {
            return e2e::read_file(dir + "/standin.out").find("listening") != std::string::npos;
          },
          30s, 20ms)) {
    std::fprintf(stderr, "the stand-in did not start\n");
    return 2;
  }

  const std::string page = std::string(build_settings::BASE_URL) + "/workspace";
  const std::string host = "127.0.0.1";
  std::vector<Run> client_runs;
  std::vector<Run> bare_runs;
  std::printf("%-8s %4s %10s %16s %16s %16s\n", "what", "run", "mapped ms", "RSS+web MiB",
              "PSS+web MiB", "tree RSS MiB");
  for (int i = 0; i < runs; ++i) {
    for (const bool client : {true, false}) {
      const std::vector<std::string> command =
          client ? std::vector<std::string>{ZORVIK_DESKTOP_EXE}
                 : std::vector<std::string>{BARE_WEBVIEW_EXE, page, build_settings::DEV_TRUST_CERT,
                                            host};
      const std::optional<Run> run = measure(probe, command, dir);
      if (!run) {
        return 1;
      }
      (client ? client_runs : bare_runs).push_back(*run);
      std::printf("%-8s %4d %10.1f %16.1f %16.1f %16.1f\n", client ? "client" : "bare", i + 1,
                  run->map_ms, run->memory.rss_kib / 1024.0, run->memory.pss_kib / 1024.0,
                  run->memory.all_rss_kib / 1024.0);
    }
  }
  auto column = [](const std::vector<Run>& all, auto field) {
    std::vector<double> values;
    for (const Run& r : all) {
      values.push_back(field(r));
    }
    return median(values);
  };
  const double client_map = column(client_runs, [](const Run& r) { return r.map_ms; });
  const double bare_map = column(bare_runs, [](const Run& r) { return r.map_ms; });
  const double client_rss =
      column(client_runs, [](const Run& r) { return r.memory.rss_kib / 1024.0; });
  const double bare_rss = column(bare_runs, [](const Run& r) { return r.memory.rss_kib / 1024.0; });
  const double client_pss =
      column(client_runs, [](const Run& r) { return r.memory.pss_kib / 1024.0; });
  const double bare_pss = column(bare_runs, [](const Run& r) { return r.memory.pss_kib / 1024.0; });
  // The instrumented client reports the time from the watcher's start to the mapping;
  // the first pass takes 400 ms of it.
  std::vector<double> first_looks;
  for (int i = 0; i < runs; ++i) {
    e2e::ChildProcess child(
        {FIRST_LOOK_EXE},
        {"XDG_DATA_HOME=" + dir + "/profile/data", "XDG_CACHE_HOME=" + dir + "/profile/cache"},
        dir + "/first.out", dir + "/first.err");
    if (child.wait_exit(30s) != std::optional<int>(0)) {
      std::fprintf(stderr, "bench_first_look failed: %s\n",
                   e2e::read_file(dir + "/first.err").c_str());
      return 1;
    }
    remove_when_ended(left_behind(standin.pid()), dir + "/profile");
    const std::string out = e2e::read_file(dir + "/first.out");
    const std::size_t colon = out.find(": ");
    first_looks.push_back(colon == std::string::npos ? -1 : std::stod(out.substr(colon + 2)));
    std::printf("first look %d: watcher start to mapped %.1f ms\n", i + 1, first_looks.back());
  }
  const double past_first_pass = median(first_looks) - 400.0;
  std::printf("\nmedians over %d runs each\n", runs);
  std::printf(
      "mapped: client %.1f ms, bare %.1f ms; client past the watcher's first pass: %.1f ms "
      "(goal <= 150)\n",
      client_map, bare_map, past_first_pass);
  std::printf(
      "memory (process + web-content process): client %.1f MiB RSS / %.1f MiB PSS, "
      "bare %.1f MiB RSS / %.1f MiB PSS; ratio RSS %.3f, PSS %.3f (goal <= 1.1)\n",
      client_rss, client_pss, bare_rss, bare_pss, client_rss / bare_rss, client_pss / bare_pss);
  const std::vector<pid_t> standin_tree = tree_of(standin.pid());
  standin.terminate();
  remove_when_ended(standin_tree, dir);
  return 0;
}
