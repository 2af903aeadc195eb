#pragma once

// A page's pending bridge message reply. WebKit settles the page's postMessage
// promise when the reply object is answered, or with `undefined` once the last
// reference goes, so keeping the reply alive is what lets the core answer later.

#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace platform::gtk {

class PendingReply {
 public:
  // Takes references to both; `js_context` is the context of the posted value and
  // builds the answer value.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js_context);
  ~PendingReply();

  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Hands `answer` to the page as a string; only the first call counts. Loop thread only.
  void answer(std::string answer);
  // The page is gone with its web process: let go of WebKit's objects now, and let
  // a later answer go nowhere. Loop thread only.
  void abandon();

  // The callable the core receives: shares the reply, answers at most once (carried
  // to the loop when called from another thread), and releases it when the last copy goes.
  static std::function<void(std::string)> callable(std::shared_ptr<PendingReply> pending);

 private:
  void send(const std::string& answer);

  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* js_context_;
};

}  // namespace platform::gtk
