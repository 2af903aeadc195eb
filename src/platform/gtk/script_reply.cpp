#include "platform/gtk/script_reply.h"

#include <utility>

namespace platform::gtk {

namespace {

// The default main context is owned by the thread running the event loop.
bool on_loop_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

// Queues `task` on the event loop; never runs it in the calling thread, even when
// no loop currently owns the context (g_main_context_invoke would).
template <typename F>
void post_to_loop(F task) {
  auto* heap = new F(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<F*>(data); });
}

void release(WebKitScriptMessageReply* reply, JSCContext* js_context) {
  webkit_script_message_reply_unref(reply);
  g_object_unref(js_context);
}

}  // namespace

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* js_context)
    : reply_(webkit_script_message_reply_ref(reply)),
      js_context_(JSC_CONTEXT(g_object_ref(js_context))) {}

PendingReply::~PendingReply() {
  if (reply_ == nullptr) return;  // abandoned
  if (on_loop_thread()) {
    release(reply_, js_context_);
    return;
  }
  // WebKit objects are not thread-safe: the last reference may go on a worker
  // thread, but the release belongs on the loop.
  post_to_loop([reply = reply_, js_context = js_context_] { release(reply, js_context); });
}

void PendingReply::answer(std::string answer) {
  if (answered_.exchange(true)) return;
  send(answer);
}

void PendingReply::abandon() {
  answered_.store(true);
  if (reply_ == nullptr) return;
  release(reply_, js_context_);
  reply_ = nullptr;
  js_context_ = nullptr;
}

void PendingReply::send(const std::string& answer) {
  if (reply_ == nullptr) return;
  GBytes* bytes = g_bytes_new(answer.data(), answer.size());
  JSCValue* value = jsc_value_new_string_from_bytes(js_context_, bytes);
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
  g_bytes_unref(bytes);
}

std::function<void(std::string)> PendingReply::callable(std::shared_ptr<PendingReply> pending) {
  return [pending = std::move(pending)](std::string answer) {
    if (on_loop_thread()) {
      pending->answer(std::move(answer));
      return;
    }
    post_to_loop(
        [pending, text = std::move(answer)]() mutable { pending->answer(std::move(text)); });
  };
}

}  // namespace platform::gtk
