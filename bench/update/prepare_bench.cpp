// Times prepare_update of an N MiB package served by a local HTTPS server (a
// child process reading the file from disk), against `curl -o /dev/null` of the
// same URL plus `minisign -V` of the same file, in the same run; and reports the
// process's peak resident memory, which must stay within the package size + 64 MiB.
// The events go through the application's emitter, whose loop runs with no window
// open, as in the program while no page listens.
// Within a round the two sides take turns going first.
//
//   bench/update/run.sh [build folder] [rounds] [size MiB]      (see there; or directly:)
//   update_prepare_bench [--size-mib N] [--rounds R]

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../cpu_time.h"
#include "../load_average.h"
#include "../turns.h"
#include "fixture.h"
#include "idle_loop.h"
#include "net/http_client.h"
#include "options.h"
#include "platform/app.h"
#include "support/fake_authority.h"
#include "update/prepare.h"
#include "update/source/download.h"
#include "update/status.h"
#include "update/update_state.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench_update::must;
using bench_update::peak_rss_kib;
using bench_update::seconds_of;

}  // namespace

// Runs the rounds, then the optional breakdown, then shuts down the server and the loop before
// judging the medians and the peak memory. Returns 0 when both goals are met and 1 when one is
// missed; a failed must() exits with 2.
int main(int argc, char** argv) {
  const auto [size_mib, rounds] = bench_update::read_options(argc, argv);
  const std::size_t size = size_mib << 20;

  bench::print_load_average("at the start");
  // This forks the server, so it stays ahead of curl's initialisation and the loop thread.
  bench_update::Fixture fixture = bench_update::make_fixture(size_mib);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const zorvik::update::HttpSourceConfig& config = fixture.config;
  const zorvik::update::BuiltSource source = zorvik::update::build_http_source(config);
  // The message argument is evaluated even on success, so error() is only asked for when there is
  // one.
  must(source.ok(), source.ok() ? "" : source.error().c_str());
  const std::string& package_url = fixture.package_url;
  const std::string& curl_cmd = fixture.curl_cmd;
  const std::string& verify_cmd = fixture.verify_cmd;

  platform::PlatformContext app_context;
  app_context.identifier = "bench.update";
  app_context.page_api_name = "__BENCH_IPC__";
  app_context.authority = test_support::FakeAuthority::refusing_all();
  auto idle = std::make_unique<bench_update::IdleLoop>();
  // Ownership moves to the app on the next line; this plain pointer is kept to quit the loop at
  // the end, while app is still alive.
  bench_update::IdleLoop* loop = idle.get();
  auto app = platform::Builder().build(app_context, std::move(idle));
  must(app.ok(), app.ok() ? "" : app.error().c_str());
  const platform::AppHandle handle = app.value().handle();
  // run() blocks until the loop quits, so it gets its own thread and the rounds stay on this one.
  std::thread loop_thread([&] {
    pthread_setname_np(pthread_self(), "loop");
    app.value().run();
  });
  pthread_setname_np(pthread_self(), "downloader");
  const zorvik::update::EventSink to_pages = zorvik::update::app_event_sink(handle);

  // Only printed for comparison; the budget below is held against the whole process's peak.
  const long rss_before = peak_rss_kib();
  std::vector<double> ours, tools, ours_cpu, per_event_us;
  std::atomic<std::uint64_t> events{0};
  for (int round = 0; round < rounds; ++round) {
    // These live outside the two lambdas so that the round's report can read them whichever side
    // ran first.
    double curl_s = 0;
    double verify_s = 0;
    const auto run_tools = [&] {
      curl_s = seconds_of(curl_cmd);
      verify_s = seconds_of(verify_cmd);
      // The tools run one after the other, so their times add up: 1.2 s of curl and 0.3 s of
      // minisign count as 1.5 s.
      tools.push_back(curl_s + verify_s);
    };
    double cpu_s = 0;
    double emit_s = 0;
    std::uint64_t round_events = 0;
    const auto run_ours = [&] {
      // A new state for each round, so that prepare_update does not find the package an earlier
      // round stored.
      zorvik::update::UpdateState state;
      const zorvik::update::EventSink emit = [&](std::string_view event, nlohmann::json payload) {
        ++round_events;
        // The clock covers only the call into the application's emitter, not the counting around
        // it. This time is still part of the prepare_update total.
        const auto before = Clock::now();
        to_pages(event, std::move(payload));
        emit_s += std::chrono::duration<double>(Clock::now() - before).count();
      };
      const auto start = Clock::now();
      const double cpu_start = bench::thread_cpu_seconds();
      auto result = zorvik::update::prepare_update(source, state, emit, util::start_thread);
      ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      // Counts this thread alone; work done on threads started through util::start_thread shows in
      // the wall time but not here.
      cpu_s = bench::thread_cpu_seconds() - cpu_start;
      ours_cpu.push_back(cpu_s);
      events += round_events;
      // Seconds to microseconds per event: 0.002 s over 400 events is 5 us.
      per_event_us.push_back(emit_s * 1e6 / static_cast<double>(round_events));
      must(result.ok(), result.ok() ? "" : result.error().c_str());
      // A package of the wrong size would make the comparison with curl meaningless, so it ends
      // the bench.
      must(state.snapshot()->bytes->size() == size, "stored size");
    };
    // Tools come first in even rounds counted from 0, which the report numbers from 1: "round 1"
    // is tools first.
    bench::run_in_turn(round, run_tools, run_ours);
    std::printf(
        "round %d (%s first): prepare_update %.3f s (its thread's CPU %.3f s); curl %.3f s + "
        "minisign -V %.3f s = %.3f s; in the emitter %.3f s, %.2f us per event\n",
        round + 1, round % 2 == 0 ? "tools" : "ours", ours.back(), cpu_s, curl_s, verify_s,
        tools.back(), emit_s, per_event_us.back());
    std::fflush(stdout);
  }
  // Any value of the variable turns this on, even an empty one. These extra downloads run before
  // the final peak is read, so their memory counts towards the budget check too.
  if (std::getenv("ZORVIK_BENCH_BREAKDOWN") != nullptr) {
    auto offered = (*source)->check();
    auto request = net::HttpRequest{};
    request.url = package_url;
    request.extra_ca_file = config.extra_ca_file;
    {
      // Drops the body as it arrives, to time the transfer without the cost of storing it.
      struct Drop : net::HttpSink {
        bool on_head(const net::HttpResponseHead&) override { return true; }
        bool on_data(std::span<const std::uint8_t>) override { return true; }
      } drop;
      const auto t0 = Clock::now();
      auto r = net::http_get(request, drop);
      std::printf("http_get discarding %.3f s\n",
                  std::chrono::duration<double>(Clock::now() - t0).count());
    }
    // The same download without and with hashing, so the difference is the cost of the hash: 0.50
    // s and then 0.80 s would mean about 0.30 s.
    for (bool hash : {false, true}) {
      const auto t0 = Clock::now();
      const double cpu0 = bench::thread_cpu_seconds();
      zorvik::update::DownloadOptions options;
      options.hash_blake2b = hash;
      auto body = zorvik::update::download_to_memory(request, {}, options);
      std::printf("download_to_memory(hash=%d) %.3f s, %.3f s CPU on the downloading thread\n",
                  hash ? 1 : 0, std::chrono::duration<double>(Clock::now() - t0).count(),
                  bench::thread_cpu_seconds() - cpu0);
    }
    const auto t0 = Clock::now();
    auto bytes = (*source)->download(**offered, {}, util::start_thread);
    std::printf("HttpSource download %.3f s ok=%d\n",
                std::chrono::duration<double>(Clock::now() - t0).count(), bytes.ok() ? 1 : 0);
  }
  fixture.stop();
  // The loop waits for ever unless told to quit, so this must come before the join. IdleLoop
  // releases its mutex while it handles a wake-up, which lets quit() take that mutex from the
  // loop's own thread.
  handle.run_on_loop([loop] { loop->quit(0); });
  loop_thread.join();

  // Sorting in place loses the round order, so from here on the vectors serve only for medians.
  // Index size / 2 picks the same element as bench_update::median: the fourth of 7.
  std::sort(ours.begin(), ours.end());
  std::sort(tools.begin(), tools.end());
  const double ratio = ours[ours.size() / 2] / tools[tools.size() / 2];
  const long peak = peak_rss_kib();
  // From KiB to MiB, to match the budget: a 256 MiB package may peak at 320 MiB.
  const double peak_mib = static_cast<double>(peak) / 1024.0;
  const double budget_mib = static_cast<double>(size_mib) + 64.0;
  std::printf("package %zu MiB, %d rounds, %llu progress/ready events\n", size_mib, rounds,
              static_cast<unsigned long long>(events.load()));
  std::printf("median: prepare_update %.3f s vs curl+minisign %.3f s: ratio %.3f (goal <= 1.15)\n",
              ours[ours.size() / 2], tools[tools.size() / 2], ratio);
  std::printf(
      "median CPU time of the thread that ran prepare_update (the downloading thread): %.3f s\n",
      bench_update::median(ours_cpu));
  std::printf("median time in the application's emitter per event: %.2f us\n",
              bench_update::median(per_event_us));
  std::printf("peak RSS %.1f MiB (%.1f MiB before the runs), budget %.1f MiB\n", peak_mib,
              static_cast<double>(rss_before) / 1024.0, budget_mib);
  bench::print_load_average("at the end");
  // Both limits must hold: a ratio of 1.10 passes with a 300 MiB peak against a 320 MiB budget,
  // but fails with 330 MiB.
  const bool pass = ratio <= 1.15 && peak_mib <= budget_mib;
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
