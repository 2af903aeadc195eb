#include "webkit_page.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/gtk/web_context.h"
#include "support/refusing_proxy.h"

namespace zorvik::commands::testing {

namespace {

void ensure_gtk() {
  static const bool ready = [] {
    // Software rendering keeps Xvfb runs quiet and deterministic.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    if (gtk_init_check(nullptr, nullptr) == 0) return false;
    // The pages' addresses name back offices: nothing but loopback leaves the views.
    static const test_support::RefusingProxy proxy;
    platform::gtk::use_test_proxy(
        webkit_web_context_get_website_data_manager(webkit_web_context_get_default()), proxy.url());
    return true;
  }();
  if (!ready) throw std::runtime_error("no display: run under xvfb-run -a");
}

}  // namespace

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

WebKitPage::WebKitPage(const std::string& init_script, std::string catch_prefix)
    : catch_prefix_(std::move(catch_prefix)) {
  ensure_gtk();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!init_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), 1000, 700);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
}

WebKitPage::~WebKitPage() {
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(window_);
  pump_for(std::chrono::milliseconds(10));
}

void WebKitPage::start_load(const std::string& html, const std::string& base_uri) {
  loaded_ = false;
  webkit_web_view_load_html(view_, html.c_str(), base_uri.empty() ? nullptr : base_uri.c_str());
}

bool WebKitPage::wait_loaded(std::chrono::milliseconds timeout) {
  return pump_until([&] { return loaded_; }, timeout);
}

void WebKitPage::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<WebKitPage*>(self)->loaded_ = true;
}

gboolean WebKitPage::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self_ptr) {
  auto* self = static_cast<WebKitPage*>(self_ptr);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || std::string_view(uri).rfind(self->catch_prefix_, 0) != 0) return FALSE;
  self->caught_.emplace_back(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

bool WebKitPage::wait_caught(std::size_t count, std::chrono::milliseconds timeout) {
  return pump_until([&] { return caught_.size() >= count; }, timeout);
}

nlohmann::json WebKitPage::eval(const std::string& script) {
  struct Pending {
    bool done = false;
    std::string json_text;
    std::string error;
  } pending;
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          p->error = error ? error->message : "unknown error";
          if (error) g_error_free(error);
        } else {
          if (jsc_value_is_undefined(value)) {
            p->json_text = "null";
          } else {
            char* text = jsc_value_to_json(value, 0);
            p->json_text = text ? text : "null";
            g_free(text);
          }
          g_object_unref(value);
        }
        p->done = true;
      },
      &pending);
  if (!pump_until([&] { return pending.done; }, std::chrono::seconds(60))) {
    throw std::runtime_error("script did not finish: " + script.substr(0, 80));
  }
  if (!pending.error.empty()) throw std::runtime_error("script failed: " + pending.error);
  return nlohmann::json::parse(pending.json_text);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace zorvik::commands::testing
