#pragma once

// A WebKitGTK web view driven directly, for running the sync script in a real
// engine: pages are loaded from strings under a chosen address, scripts are
// evaluated with their JSON results, and navigations to the hand-back address are
// caught before they leave and recorded instead.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::commands::testing {

class WebKitPage {
 public:
  // `init_script` runs in the top frame of every document, at its start; an empty
  // text installs none. Navigations to addresses starting with `catch_prefix` are
  // recorded and stopped.
  WebKitPage(const std::string& init_script, std::string catch_prefix);
  ~WebKitPage();
  WebKitPage(const WebKitPage&) = delete;
  WebKitPage& operator=(const WebKitPage&) = delete;

  // Starts loading; wait_loaded() waits for the load to finish.
  void start_load(const std::string& html, const std::string& base_uri);
  bool wait_loaded(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  bool load(const std::string& html, const std::string& base_uri) {
    start_load(html, base_uri);
    return wait_loaded();
  }

  // Evaluates `script` (an expression or statements whose last value is the
  // result) and returns the result as JSON (undefined reads as null).
  nlohmann::json eval(const std::string& script);

  const std::vector<std::string>& caught() const { return caught_; }
  bool wait_caught(std::size_t count, std::chrono::milliseconds timeout);

  WebKitWebView* view() const { return view_; }

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string catch_prefix_;
  std::vector<std::string> caught_;
  bool loaded_ = false;
};

// Runs the default main context until `done` holds or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
void pump_for(std::chrono::milliseconds duration);

// Percent-decoding of an address part (UTF-8 bytes out).
std::string percent_decode(std::string_view text);

}  // namespace zorvik::commands::testing
