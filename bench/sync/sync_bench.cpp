// Time from a click on the sync button to the hand-back navigation, against a
// floor measured in the same run on the same page: a script that only reads the
// innerText of every cell and then navigates with a short address.
//
//   bench/sync/run.sh [build folder]      (BENCH_STRESS_CPUS=4 for stress-ng beside it)

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../load_average.h"
#include "../turns.h"
#include "commands/sync_script.h"

namespace {

using Clock = std::chrono::steady_clock;

// The injected script is built for this base and on_decide_policy matches it again. The floor
// script in main spells the same base out by hand, so a change here has to be made there too, or
// floor navigations go unrecognised.
constexpr char BASE[] = "https://stage.zorvik.cn";
constexpr int TABLES = 20;
constexpr int ROWS = 2000;
constexpr int COLUMNS = 10;
constexpr int ROUNDS = 7;

// State shared by the signal handlers and the code that waits on them. The handlers run inside
// pump_until's loop iterations on the same thread, so plain fields are enough.
struct Bench {
  WebKitWebView* view = nullptr;
  bool loaded = false;
  bool caught = false;
  std::size_t caught_length = 0;
  Clock::time_point caught_at;
};

// Catches the hand-back by its address prefix. Returning FALSE leaves other decisions, such as the
// initial page load, to WebKit's default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* bench = static_cast<Bench*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri.rfind(std::string(BASE) + "/workspace#", 0) != 0) return FALSE;
  bench->caught_at = Clock::now();
  bench->caught_length = uri.size();
  bench->caught = true;
  // Ignoring the navigation keeps the big page in place, so the next round reads the same cells
  // without a reload.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<Bench*>(data)->loaded = true;
}

bool pump_until(const bool& flag, std::chrono::seconds timeout) {
  // The blocking iteration sleeps until an event arrives instead of spinning. `flag` is a
  // reference because the handlers change it during the wait; the deadline is checked between
  // iterations.
  const auto end = Clock::now() + timeout;
  while (!flag && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  return flag;
}

std::string page_html() {
  std::string html = "<!doctype html><title>bench</title><body>";
  // Cells average about 17 characters with their tags, so 400,000 of them plus the row tags come
  // to roughly 7.1 million, which fits without regrowing the string.
  html.reserve(8 << 20);
  for (int t = 0; t < TABLES; ++t) {
    html += "<table>";
    for (int r = 0; r < ROWS; ++r) {
      html += "<tr>";
      for (int c = 0; c < COLUMNS; ++c) {
        // Table 3, row 17, column 4 gives "3.17.4", so no two cells hold the same text.
        html += "<td>" + std::to_string(t) + "." + std::to_string(r) + "." + std::to_string(c) +
                "</td>";
      }
      html += "</tr>";
    }
    html += "</table>";
  }
  return html + "</body>";
}

struct Timing {
  double in_page_ms = 0;    // until the page asked for the navigation (measured in the page)
  double to_policy_ms = 0;  // until the navigation reached the web view's policy decision
};

// Runs `action` (statements) and times it to the hand-back navigation.
Timing timed_run(Bench& bench, const std::string& action) {
  // The callback writes here through a pointer to this stack frame, so the function may return
  // only after `done` is set; a timeout exits the process instead.
  struct Reply {
    bool done = false;
    double ms = 0;
  } reply;
  // Cleared before the script starts, or the previous run's catch would end the wait at once.
  bench.caught = false;
  // The elapsed time covers what `action` does synchronously; work it leaves for later shows up
  // only in the policy timing.
  const std::string script = "(function () { var t0 = performance.now(); " + action +
                             "; return performance.now() - t0; })()";
  const auto start = Clock::now();
  webkit_web_view_evaluate_javascript(
      bench.view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reply*>(data);
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        // With no value, `ms` stays 0, but `done` is still set so that the wait can end.
        if (value != nullptr) {
          r->ms = jsc_value_to_double(value);
          g_object_unref(value);
        }
        r->done = true;
      },
      &reply);
  // The navigation and the script's result are reported separately, so both are awaited, whichever
  // comes first.
  if (!pump_until(bench.caught, std::chrono::seconds(300)) ||
      !pump_until(reply.done, std::chrono::seconds(60))) {
    std::fprintf(stderr, "no navigation\n");
    std::exit(1);
  }
  return {reply.ms, std::chrono::duration<double, std::milli>(bench.caught_at - start).count()};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // Needs at least one value. Seven rounds give index 3, the true middle; an even count would give
  // the upper of the two middle values.
  return v[v.size() / 2];
}

}  // namespace

int main() {
  bench::print_load_average("at the start");
  // Set before the web view exists so its web process inherits it; the final 0 keeps a value the
  // caller already set.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display: run under xvfb-run -a\n");
    return 1;
  }
  // The program's script, except that the one-address limit is lifted: the page
  // is far over it, and the benchmark is about the reading and the hand-back.
  std::string script = zorvik::commands::sync_script(BASE);
  // Must match the generated script character for character; otherwise the bench stops here rather
  // than time a script that still has its limit.
  const std::string limit = "var MAX_HANDBACK_LENGTH = 2097152;";
  const auto at = script.find(limit);
  if (at == std::string::npos) {
    std::fprintf(stderr, "the script's limit was not found\n");
    return 1;
  }
  script.replace(at, limit.size(), "var MAX_HANDBACK_LENGTH = Infinity;");

  Bench bench;
  auto* content = webkit_user_content_manager_new();
  auto* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  bench.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_signal_connect(bench.view, "decide-policy", G_CALLBACK(on_decide_policy), &bench);
  g_signal_connect(bench.view, "load-changed", G_CALLBACK(on_load_changed), &bench);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 860);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bench.view));
  gtk_widget_show_all(window);

  const std::string html = page_html();
  // The page is built in memory but takes this address as its own, which is what scripts in it see
  // as their location.
  webkit_web_view_load_html(bench.view, html.c_str(), "https://creator.douyin.com/data");
  if (!pump_until(bench.loaded, std::chrono::seconds(120))) return 1;

  // page_html writes no such button, so the injected script has to have added it by the time the
  // page is loaded.
  const std::string click = "document.getElementById('zorvik-sync-btn').click()";
  const std::string floor =
      "var n = 0, cells = document.querySelectorAll('table td');"
      " for (var i = 0; i < cells.length; i++) n += cells[i].innerText.length;"
      " location.href = 'https://stage.zorvik.cn/workspace#floor=' + n";

  timed_run(bench, floor);  // warm-up: the first read lays the page out
  std::vector<double> floor_page, floor_policy, sync_page, sync_policy;
  std::size_t handback_length = 0;
  // The two sides take turns going first.
  for (int i = 0; i < ROUNDS; ++i) {
    const auto run_floor = [&] {
      const Timing f = timed_run(bench, floor);
      floor_page.push_back(f.in_page_ms);
      floor_policy.push_back(f.to_policy_ms);
    };
    const auto run_sync = [&] {
      const Timing s = timed_run(bench, click);
      sync_page.push_back(s.in_page_ms);
      sync_policy.push_back(s.to_policy_ms);
      // Copied right after the sync run, because the next floor run overwrites caught_length with
      // its own short address.
      handback_length = bench.caught_length;
    };
    bench::run_in_turn(i, run_floor, run_sync);
  }
  std::printf("page: %d tables x %d rows x %d columns (%d cells); medians over %d rounds\n", TABLES,
              ROWS, COLUMNS, TABLES * ROWS * COLUMNS, ROUNDS);
  std::printf("%-44s %10s %10s %7s\n", "", "floor ms", "sync ms", "ratio");
  const auto line = [](const char* what, const std::vector<double>& f,
                       const std::vector<double>& s) {
    // The ratio divides the two medians rather than pairing rounds: 20 ms against 30 ms prints
    // 1.50.
    std::printf("%-44s %10.1f %10.1f %7.2f\n", what, median(f), median(s), median(s) / median(f));
  };
  line("click to navigation request (in the page)", floor_page, sync_page);
  line("click to navigation at the policy decision", floor_policy, sync_policy);
  std::printf("hand-back address: %zu characters (the script refuses above 2097152)\n",
              handback_length);
  bench::print_load_average("at the end");
  gtk_widget_destroy(window);
  return 0;
}
