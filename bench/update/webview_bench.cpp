// The update benchmark with a listening page: prepare_update of an N MiB package
// from a local HTTPS server while a real WebKitGTK web view is open on a page of
// that server which listens for the progress and ready events, against
// `curl -o /dev/null` + `minisign -V` of the same file in the same run. The events
// go through the application's emitter to the page, which counts them and reports
// back by invoke; the bench checks that the page saw every event emitted and
// measures when the last progress event and the ready event reached it. Within a
// round the two sides take turns going first.
//
//   bench/update/run-webview.sh [build folder] [rounds] [size MiB]    (see there)

#include <curl/curl.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../bench_window.h"
#include "../cpu_time.h"
#include "../load_average.h"
#include "fixture.h"
#include "options.h"
#include "platform/app.h"
#include "platform/gtk/gtk_backend.h"
#include "support/fake_authority.h"
#include "update/prepare.h"
#include "update/program_state.h"
#include "update/status.h"
#include "update/update_state.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr char API_NAME[] = "__ZORVIK_IPC__";

// Counts per round; the ready event closes a round, so the counters start again.
// The last progress event is the one whose downloaded count reaches the total.
constexpr char PAGE[] = R"(<!doctype html>
<meta charset="utf-8"><title>update bench</title>
<script>
const ipc = window.__ZORVIK_IPC__;
let progress = 0;
ipc.listen('zorvik-update-progress', e => {
  ++progress;
  const p = e.payload;
  if (p.total !== null && p.downloaded === p.total) ipc.invoke('bench_last_progress', {progress});
}).then(() => ipc.listen('zorvik-update-ready', () => {
  const seen = progress;
  progress = 0;
  ipc.invoke('bench_ready', {progress: seen, ready: 1});
})).then(() => ipc.invoke('bench_page_ready', {}));
</script>
)";

// A failing tool must not end the process from the worker while the loop runs.
double seconds_of(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct PageReport {
  std::optional<Clock::time_point> last_progress;
  std::optional<Clock::time_point> ready;
  std::uint64_t progress = 0;
  std::uint64_t ready_events = 0;
};

struct Round {
  double prepare_s = 0;
  double tools_s = 0;
  double last_progress_s = 0;  // from the start of prepare_update
  double ready_s = 0;          // from the start of prepare_update
  double ready_lag_s = 0;      // from the return of prepare_update
  double emit_s = 0;           // spent inside the application's emitter, whichever thread calls it
  double emit_per_event_us = 0;
  double cpu_s = 0;              // CPU time of the thread that ran prepare_update
  double web_process_cpu_s = 0;  // the page's process, from the start to the ready report
  double loop_cpu_s = 0;         // this process's event-loop thread, the same span
  std::uint64_t emitted_progress = 0;
  std::uint64_t emitted_ready = 0;
  std::uint64_t seen_progress = 0;
  std::uint64_t seen_ready = 0;
};

struct Bench {
  bench_update::Fixture* fixture = nullptr;
  zorvik::update::BuiltSource source = util::err(std::string("not built"));
  platform::Backend* backend = nullptr;
  int rounds = 3;
  platform::AppHandle app;
  std::optional<platform::WindowHandle> view;
  std::thread worker;
  // The event loop runs on the thread that makes the bench: the program's main thread.
  const pthread_t loop_thread = pthread_self();

  std::mutex mutex;
  std::condition_variable changed;
  PageReport report;  // guarded by mutex

  std::vector<Round> results;
  long rss_before_kib = 0;
  std::string failure;

  void on_last_progress() {
    std::lock_guard lock(mutex);
    report.last_progress = Clock::now();
  }
  void on_ready(const json& args) {
    std::lock_guard lock(mutex);
    report.ready = Clock::now();
    report.progress = args.value("progress", std::uint64_t{0});
    report.ready_events = args.value("ready", std::uint64_t{0});
    changed.notify_all();
  }

  void start() {
    if (!worker.joinable())
      worker = std::thread([this] {
        pthread_setname_np(pthread_self(), "downloader");
        work();
      });
  }

  void work() {
    try {
      rss_before_kib = bench_update::peak_rss_kib();
      for (int i = 0; i < rounds; ++i) results.push_back(one_round());
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // Closing the only window ends the loop.
    app.run_on_loop([this] {
      if (GtkWindow* window = platform::gtk::native_window(*backend, view->id()))
        gtk_window_close(window);
    });
  }

  Round one_round() {
    Round round;
    const bool tools_first = results.size() % 2 == 0;
    double curl_s = 0;
    double verify_s = 0;
    const auto run_tools = [&] {
      curl_s = seconds_of(fixture->curl_cmd);
      verify_s = seconds_of(fixture->verify_cmd);
      round.tools_s = curl_s + verify_s;
    };
    if (tools_first) run_tools();

    zorvik::update::UpdateState& state = zorvik::update::update_state(app);
    if (state.snapshot()) throw std::runtime_error("the prepared slot is not empty");
    {
      std::lock_guard lock(mutex);
      report = {};
    }
    const zorvik::update::EventSink to_pages = zorvik::update::app_event_sink(app);
    const zorvik::update::EventSink emit = [&](std::string_view event, json payload) {
      if (event == zorvik::update::EVENT_UPDATE_PROGRESS) ++round.emitted_progress;
      if (event == zorvik::update::EVENT_UPDATE_READY) ++round.emitted_ready;
      const auto before = Clock::now();
      to_pages(event, std::move(payload));
      round.emit_s += std::chrono::duration<double>(Clock::now() - before).count();
    };
    const double web_start = bench::web_process_cpu_seconds();
    const double loop_start = bench::thread_cpu_seconds(loop_thread);
    const auto start = Clock::now();
    const double cpu_start = bench::thread_cpu_seconds();
    auto result = zorvik::update::prepare_update(this->source, state, emit, util::start_thread);
    round.prepare_s = std::chrono::duration<double>(Clock::now() - start).count();
    round.cpu_s = bench::thread_cpu_seconds() - cpu_start;
    if (!result) throw std::runtime_error("prepare_update: " + result.error());

    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(120),
                          [&] { return report.ready.has_value(); }))
      throw std::runtime_error("the page did not report the ready event");
    round.ready_s = std::chrono::duration<double>(*report.ready - start).count();
    round.last_progress_s =
        report.last_progress ? std::chrono::duration<double>(*report.last_progress - start).count()
                             : -1.0;
    round.ready_lag_s = round.ready_s - round.prepare_s;
    round.emit_per_event_us =
        round.emit_s * 1e6 / static_cast<double>(round.emitted_progress + round.emitted_ready);
    round.web_process_cpu_s = bench::web_process_cpu_seconds() - web_start;
    round.loop_cpu_s = bench::thread_cpu_seconds(loop_thread) - loop_start;
    round.seen_progress = report.progress;
    round.seen_ready = report.ready_events;
    lock.unlock();

    // The next round must prepare from scratch, as after an install took the package.
    auto taken = state.take();
    if (!taken || !taken->bytes || taken->bytes->size() != fixture->size)
      throw std::runtime_error("stored package missing or of the wrong size");
    taken.reset();
    if (!tools_first) run_tools();
    std::printf(
        "round %zu (%s first): prepare_update %.3f s (its thread's CPU %.3f s); curl %.3f s + "
        "minisign -V %.3f s = %.3f s; "
        "page: last "
        "progress at %.3f s, ready at %.3f s; in emit %.3f s; events emitted %llu+%llu, seen "
        "%llu+%llu\n",
        results.size() + 1, tools_first ? "tools" : "ours", round.prepare_s, round.cpu_s, curl_s,
        verify_s, round.tools_s, round.last_progress_s, round.ready_s, round.emit_s,
        static_cast<unsigned long long>(round.emitted_progress),
        static_cast<unsigned long long>(round.emitted_ready),
        static_cast<unsigned long long>(round.seen_progress),
        static_cast<unsigned long long>(round.seen_ready));
    std::fflush(stdout);
    return round;
  }
};

std::vector<double> column(const std::vector<Round>& rounds, double Round::*field) {
  std::vector<double> out;
  for (const Round& r : rounds) out.push_back(r.*field);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const auto [size_mib, rounds] = bench_update::read_options(argc, argv);

  bench::print_load_average("at the start");
  // The server is forked before the toolkit or any thread starts.
  bench_update::Fixture fixture = bench_update::make_fixture(size_mib, std::string(PAGE));
  curl_global_init(CURL_GLOBAL_DEFAULT);

  platform::PlatformContext context;
  context.identifier = "bench.update";
  context.page_api_name = API_NAME;
  context.trusted_certificates.push_back({"127.0.0.1", fixture.cert_path});
  context.authority = test_support::FakeAuthority::admitting_all();
  auto backend = platform::gtk::make_backend(context);
  if (!backend) {
    fixture.stop();
    bench_update::fail(backend.error());
  }

  Bench bench;
  bench.fixture = &fixture;
  bench.source = zorvik::update::build_http_source(fixture.config);
  bench.backend = backend.value().get();
  bench.rounds = rounds;

  platform::Builder builder;
  builder.state(std::make_unique<zorvik::update::ProgramState>());
  builder.command_handler([&bench](platform::Invocation&& call) {
    const std::string& command = call.message.command;
    if (command == "bench_page_ready") {
      bench.start();
    } else if (command == "bench_last_progress") {
      bench.on_last_progress();
    } else if (command == "bench_ready") {
      bench.on_ready(std::get<json>(call.message.args));
    } else {
      return false;
    }
    call.responder->resolve(nullptr);
    return true;
  });
  builder.setup([&bench, &fixture](platform::AppHandle app) -> util::Result<void> {
    bench.app = app;
    return bench::open_bench_window(app, "main", fixture.page_url, bench.view);
  });
  auto app = builder.build(context, std::move(backend).value());
  if (!app) {
    fixture.stop();
    bench_update::fail(app.error());
  }
  const int status = app.value().run();
  if (bench.worker.joinable()) bench.worker.join();
  fixture.stop();
  const long peak_kib = bench_update::peak_rss_kib();
  bench.view.reset();
  bench.app = {};

  if (status != 0 || !bench.failure.empty() || bench.results.size() != std::size_t(rounds)) {
    std::fprintf(stderr, "bench failed (loop status %d, %zu of %d rounds): %s\n", status,
                 bench.results.size(), rounds, bench.failure.c_str());
    return 2;
  }
  bool all_seen = true;
  for (const Round& r : bench.results)
    all_seen = all_seen && r.seen_progress == r.emitted_progress &&
               r.seen_ready == r.emitted_ready && r.emitted_ready == 1;
  const double ours = bench_update::median(column(bench.results, &Round::prepare_s));
  const double tools = bench_update::median(column(bench.results, &Round::tools_s));
  const double last_progress = bench_update::median(column(bench.results, &Round::last_progress_s));
  const double ready = bench_update::median(column(bench.results, &Round::ready_s));
  const double lag = bench_update::median(column(bench.results, &Round::ready_lag_s));
  const double ratio = ours / tools;
  const double peak_mib = static_cast<double>(peak_kib) / 1024.0;
  const double budget_mib = static_cast<double>(size_mib) + 64.0;
  const Round& first = bench.results.front();
  std::printf("package %zu MiB, %d rounds, web view listening (WebKitGTK)\n", size_mib, rounds);
  std::printf("median: prepare_update %.3f s vs curl+minisign %.3f s: ratio %.3f (goal <= 1.15)\n",
              ours, tools, ratio);
  std::printf(
      "median: page got the last progress event %.3f s and the ready event %.3f s after "
      "prepare_update began (%.3f s after it returned)\n",
      last_progress, ready, lag);
  std::printf(
      "median CPU time of the thread that ran prepare_update (the downloading thread): %.3f s\n",
      bench_update::median(column(bench.results, &Round::cpu_s)));
  std::printf("median time in the application's emitter per event: %.2f us\n",
              bench_update::median(column(bench.results, &Round::emit_per_event_us)));
  std::printf(
      "median CPU time on the page's side: the web process %.3f s, the event-loop thread %.3f s\n",
      bench_update::median(column(bench.results, &Round::web_process_cpu_s)),
      bench_update::median(column(bench.results, &Round::loop_cpu_s)));
  std::printf(
      "events per round: emitted %llu progress + %llu ready; page saw all of them in every "
      "round: %s\n",
      static_cast<unsigned long long>(first.emitted_progress),
      static_cast<unsigned long long>(first.emitted_ready), all_seen ? "yes" : "NO");
  // The toolkit and the web view's own share live in this process before any round:
  // the budget is for what the rounds add to it.
  const double before_mib = static_cast<double>(bench.rss_before_kib) / 1024.0;
  const double growth_mib = peak_mib - before_mib;
  std::printf(
      "peak RSS %.1f MiB (%.1f MiB before the rounds, growth %.1f MiB), budget for the growth "
      "%.1f MiB\n",
      peak_mib, before_mib, growth_mib, budget_mib);
  bench::print_load_average("at the end");
  const bool pass = ratio <= 1.15 && growth_mib <= budget_mib && all_seen;
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
