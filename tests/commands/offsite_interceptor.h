#pragma once

// Shows back-office pages without loading them: a main-frame navigation to any
// address but the allowed local origin is stopped at its policy decision, recorded,
// and answered with a small local stand-in page shown under the same address (so
// the window's address and the page scripts behave as if it loaded). What WebKit
// opens before that decision (a speculative connection) is the test proxy's to stop
// (support/refusing_proxy.h). Works through emission hooks, so it covers web views
// that the code under test creates itself. Create, use and destroy it on the GTK
// thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/wait.h"

namespace zorvik::commands::testing {

class OffsiteInterceptor {
 public:
  explicit OffsiteInterceptor(std::string allowed_origin);
  ~OffsiteInterceptor();
  OffsiteInterceptor(const OffsiteInterceptor&) = delete;
  OffsiteInterceptor& operator=(const OffsiteInterceptor&) = delete;

  // The stopped addresses, in order. Any thread.
  std::vector<std::string> caught() const;
  // Counts stand-in pages that have finished loading. Any thread.
  const test_support::Signal& served() const { return served_; }

 private:
  static gboolean on_decide_policy(GSignalInvocationHint*, guint, const GValue* values,
                                   gpointer self);
  static gboolean on_load_changed(GSignalInvocationHint*, guint, const GValue* values,
                                  gpointer self);

  std::string allowed_origin_;
  gulong policy_hook_ = 0;
  gulong load_hook_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> caught_;
  // Stand-in loads under way: they pass the policy check once.
  std::set<std::pair<WebKitWebView*, std::string>> substituting_;
  test_support::Signal served_;
};

}  // namespace zorvik::commands::testing
