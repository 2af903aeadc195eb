// Median round trip of a page call through the platform's page API (bridge script,
// key and access checks, routing, a no-op handler, the answer text) against the floor:
// a bare WebKitGTK script message with a reply, answered at once. Both run in web views
// of the same process and loop, alternating, with the same page-side timing code.
// Wall time per call moves with the machine's load (each call wakes two processes);
// the CPU time each side spends per call, on the event-loop thread and in the web
// processes, hardly does, so the bench reports both.
//
//   bench/bridge/run.sh [build folder]      (BENCH_STRESS_CPUS=4 for stress-ng beside it)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../bench_window.h"
#include "../cpu_time.h"
#include "../load_average.h"
#include "platform/app.h"
#include "platform/gtk/gtk_backend.h"
#include "support/fake_authority.h"

namespace {

using nlohmann::json;

constexpr int CALLS = 10000;
constexpr int WARM_UP = 1000;
constexpr int ROUNDS = 7;
constexpr char FLOOR_HANDLER[] = "benchFloor";

constexpr int BATCH = 500;

// `call()` makes one round trip; run(warm, n) times n of them one after the other.
// WebKit coarsens performance.now() to whole milliseconds, far above one round trip,
// so calls are timed in batches of BATCH (a batch mean resolves 2 µs) and the median
// is taken over the batch means.
std::string page(const std::string& call, const std::string& report, const std::string& ready) {
  const std::string batch = std::to_string(BATCH);
  return "data:text/html,<!doctype html><script>"
         "async function run(warm, n) {"
         "  for (let i = 0; i < warm; ++i) await " +
         call +
         ";"
         "  const per = new Float64Array(n / " +
         batch +
         ");"
         "  const start = performance.now();"
         "  for (let b = 0; b < per.length; ++b) { const t = performance.now();"
         "    for (let i = 0; i < " +
         batch + "; ++i) await " + call +
         ";"
         "    per[b] = (performance.now() - t) / " +
         batch +
         "; }"
         "  const total = performance.now() - start;"
         "  const sorted = Array.from(per).sort((a, b) => a - b);"
         "  " +
         report +
         "({median_ms: sorted[per.length >> 1], mean_ms: total / n,"
         "    p90_ms: sorted[Math.floor(per.length * 0.9)]});"
         "}"
         "addEventListener('load', () => " +
         ready +
         ");"
         "</script>";
}

// CPU time spent while one side ran, per call (warm-up calls included).
struct CpuSpan {
  double loop_s = 0;
  double web_s = 0;
  static CpuSpan now() { return {bench::thread_cpu_seconds(), bench::web_process_cpu_seconds()}; }
  json per_call_us(const CpuSpan& start) const {
    const double calls = WARM_UP + CALLS;
    return {{"loop_us", (loop_s - start.loop_s) * 1e6 / calls},
            {"web_us", (web_s - start.web_s) * 1e6 / calls}};
  }
};

struct Bench {
  platform::Backend* backend = nullptr;
  platform::AppHandle app;
  std::optional<platform::WindowHandle> view;
  GtkWidget* floor_window = nullptr;
  WebKitWebView* floor_view = nullptr;
  int ready = 0;
  int round = 0;
  std::vector<json> floor_results;
  std::vector<json> platform_results;
  CpuSpan started;

  void start_floor() {
    started = CpuSpan::now();
    const std::string script = "run(" + std::to_string(WARM_UP) + "," + std::to_string(CALLS) + ")";
    webkit_web_view_evaluate_javascript(floor_view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  void start_platform() {
    started = CpuSpan::now();
    view->eval("run(" + std::to_string(WARM_UP) + "," + std::to_string(CALLS) + ")");
  }
  // The two sides take turns going first: even rounds start with the floor.
  bool floor_first() const { return round % 2 == 0; }
  void start_round() {
    if (floor_first())
      start_floor();
    else
      start_platform();
  }
  void on_ready() {
    if (++ready == 2) start_round();
  }
  void on_floor_result(json result) {
    on_result(floor_results, std::move(result), floor_first(), &Bench::start_platform);
  }
  void on_platform_result(json result) {
    on_result(platform_results, std::move(result), !floor_first(), &Bench::start_floor);
  }
  // Keeps one side's result; the other side goes next when this one went first.
  void on_result(std::vector<json>& results, json result, bool went_first,
                 void (Bench::*start_other)()) {
    result["cpu"] = CpuSpan::now().per_call_us(started);
    results.push_back(std::move(result));
    if (went_first)
      (this->*start_other)();
    else
      end_round();
  }
  void end_round() {
    if (++round < ROUNDS) {
      start_round();
      return;
    }
    gtk_widget_destroy(floor_window);
    gtk_window_close(platform::gtk::native_window(*backend, view->id()));
  }
};

gboolean on_floor_message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
  auto* bench = static_cast<Bench*>(data);
  char* text = jsc_value_to_string(value);
  const std::string body = text != nullptr ? text : "";
  g_free(text);
  if (body.rfind("ready", 0) == 0) {
    bench->on_ready();
  } else if (body.rfind("result:", 0) == 0) {
    bench->on_floor_result(json::parse(body.substr(7)));
  }
  JSCValue* answer =
      jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":null}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void create_floor(Bench& bench) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, FLOOR_HANDLER,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::benchFloor",
                   G_CALLBACK(on_floor_message), &bench);
  bench.floor_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  bench.floor_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(bench.floor_window), 400, 300);
  gtk_container_add(GTK_CONTAINER(bench.floor_window), GTK_WIDGET(bench.floor_view));
  gtk_widget_show_all(bench.floor_window);
  const std::string post =
      std::string("window.webkit.messageHandlers.") + FLOOR_HANDLER + ".postMessage";
  webkit_web_view_load_uri(
      bench.floor_view,
      page(post + "('{\"cmd\":\"noop\",\"args\":{}}')",
           "(r => " + post + "('result:' + JSON.stringify(r)))", post + "('ready')")
          .c_str());
}

double median_of(const std::vector<json>& results, const json::json_pointer& key) {
  std::vector<double> values;
  for (const json& r : results) values.push_back(r.at(key).get<double>());
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

int main() {
  bench::print_load_average("at the start");
  platform::PlatformContext context;
  context.identifier = "bench.bridge";
  context.page_api_name = "__BENCH_IPC__";
  context.authority = test_support::FakeAuthority::admitting_all();
  auto backend = platform::gtk::make_backend(context);
  if (!backend) {
    std::fprintf(stderr, "bench: %s\n", backend.error().c_str());
    return 1;
  }
  Bench bench;
  bench.backend = backend.value().get();

  platform::Builder builder;
  builder.command_handler([&bench](platform::Invocation&& call) {
    const std::string& command = call.message.command;
    if (command == "noop") {
      call.responder->resolve(nullptr);
    } else if (command == "ready") {
      call.responder->resolve(nullptr);
      bench.on_ready();
    } else if (command == "result") {
      call.responder->resolve(nullptr);
      bench.on_platform_result(std::get<json>(call.message.args));
    } else {
      return false;
    }
    return true;
  });
  builder.setup([&bench](platform::AppHandle app) -> util::Result<void> {
    bench.app = app;
    create_floor(bench);
    return bench::open_bench_window(app, "bench",
                                    page("window.__BENCH_IPC__.invoke('noop', {})",
                                         "(r => window.__BENCH_IPC__.invoke('result', r))",
                                         "window.__BENCH_IPC__.invoke('ready', {})"),
                                    bench.view);
  });
  auto app = builder.build(context, std::move(backend).value());
  if (!app) {
    std::fprintf(stderr, "bench: %s\n", app.error().c_str());
    return 1;
  }
  const int status = app.value().run();

  const double floor = median_of(bench.floor_results, "/median_ms"_json_pointer);
  const double ours = median_of(bench.platform_results, "/median_ms"_json_pointer);
  const auto cpu = [](const std::vector<json>& results) {
    return median_of(results, "/cpu/loop_us"_json_pointer) +
           median_of(results, "/cpu/web_us"_json_pointer);
  };
  const double floor_cpu = cpu(bench.floor_results);
  const double ours_cpu = cpu(bench.platform_results);
  json out = {
      {"calls_per_round", CALLS},
      {"batch", BATCH},
      {"rounds", ROUNDS},
      {"floor", bench.floor_results},
      {"platform", bench.platform_results},
      {"floor_median_ms", floor},
      {"platform_median_ms", ours},
      {"ratio", floor > 0 ? ours / floor : 0.0},
      {"floor_mean_ms", median_of(bench.floor_results, "/mean_ms"_json_pointer)},
      {"platform_mean_ms", median_of(bench.platform_results, "/mean_ms"_json_pointer)},
      {"floor_loop_cpu_us_per_call", median_of(bench.floor_results, "/cpu/loop_us"_json_pointer)},
      {"platform_loop_cpu_us_per_call",
       median_of(bench.platform_results, "/cpu/loop_us"_json_pointer)},
      {"floor_web_cpu_us_per_call", median_of(bench.floor_results, "/cpu/web_us"_json_pointer)},
      {"platform_web_cpu_us_per_call",
       median_of(bench.platform_results, "/cpu/web_us"_json_pointer)},
      {"cpu_ratio", floor_cpu > 0 ? ours_cpu / floor_cpu : 0.0}};
  std::printf("%s\n", out.dump(2).c_str());
  bench::print_load_average("at the end");
  bench.view.reset();
  bench.app = {};
  return status;
}
