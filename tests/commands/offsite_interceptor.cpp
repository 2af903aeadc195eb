/*
 * Hooks two WebKit signals for the whole process, stops navigations that leave the allowed origin
 * and shows a local page under the same address. The policy hook records the address and queues an
 * idle callback that loads the page. That load passes through the policy hook again and is let
 * through because its view and address are in the substituting set. The load hook removes the
 * entry when the load finishes and notifies the served signal. One mutex guards the set and the
 * list of caught addresses.
 */
#include "offsite_interceptor.h"

namespace zorvik::commands::testing {

namespace {

constexpr char STANDIN_PAGE[] =
    "<!doctype html><title>stand-in</title><body><p>local stand-in page</p></body>";

// Carries one reference on the view from the policy hook to the idle callback, which drops it, so
// the view cannot be freed in between.
struct Substitute {
  WebKitWebView* view;
  std::string uri;
};

std::string uri_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr ? uri : "";
}

}  // namespace

OffsiteInterceptor::OffsiteInterceptor(std::string allowed_origin)
    : allowed_origin_(std::move(allowed_origin)) {
  // The signals exist once the class does.
  gpointer view_class = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  // Detail 0 means the hook is not limited to one signal detail. It receives this as a bare
  // pointer, so the destructor must remove both hooks before the object goes.
  policy_hook_ = g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW),
                                            0, on_decide_policy, this, nullptr);
  load_hook_ = g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0,
                                          on_load_changed, this, nullptr);
  g_type_class_unref(view_class);
}

OffsiteInterceptor::~OffsiteInterceptor() {
  g_signal_remove_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW),
                                policy_hook_);
  g_signal_remove_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), load_hook_);
}

std::vector<std::string> OffsiteInterceptor::caught() const {
  std::lock_guard lock(mutex_);
  return caught_;
}

// Every path returns TRUE because an emission hook that returns FALSE is removed, and later
// navigations would go unwatched. In values, the emitting view comes first and the signal's
// arguments follow.
gboolean OffsiteInterceptor::on_decide_policy(GSignalInvocationHint*, guint, const GValue* values,
                                              gpointer self_ptr) {
  auto* self = static_cast<OffsiteInterceptor*>(self_ptr);
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
  auto* decision = WEBKIT_POLICY_DECISION(g_value_get_object(&values[1]));
  const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]));
  // Response decisions are not navigation decisions, so the cast below would not hold for them.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return TRUE;

  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = target != nullptr ? target : "";
  if (uri.rfind(self->allowed_origin_ + "/", 0) == 0 || uri.rfind("about:", 0) == 0) return TRUE;

  std::lock_guard lock(self->mutex_);
  if (self->substituting_.count({view, uri}) != 0) return TRUE;  // our stand-in load
  self->caught_.push_back(uri);
  // Decided here, before any handler: whatever runs after finds it settled.
  webkit_policy_decision_ignore(decision);
  self->substituting_.insert({view, uri});
  // Loading from inside the decision would re-enter it: load once it is over.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* substitute = static_cast<Substitute*>(data);
        webkit_web_view_load_alternate_html(substitute->view, STANDIN_PAGE, substitute->uri.c_str(),
                                            nullptr);
        g_object_unref(substitute->view);
        delete substitute;
        return G_SOURCE_REMOVE;
      },
      new Substitute{WEBKIT_WEB_VIEW(g_object_ref(view)), uri});
  return TRUE;
}

gboolean OffsiteInterceptor::on_load_changed(GSignalInvocationHint*, guint, const GValue* values,
                                             gpointer self_ptr) {
  auto* self = static_cast<OffsiteInterceptor*>(self_ptr);
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
  if (static_cast<WebKitLoadEvent>(g_value_get_enum(&values[1])) != WEBKIT_LOAD_FINISHED) {
    return TRUE;
  }
  bool served = false;
  {
    std::lock_guard lock(self->mutex_);
    // Pages that were not substituted have no entry, so erase returns 0 and they are not counted.
    served = self->substituting_.erase({view, uri_of(view)}) != 0;
  }
  if (served) self->served_.notify();
  return TRUE;
}

}  // namespace zorvik::commands::testing
