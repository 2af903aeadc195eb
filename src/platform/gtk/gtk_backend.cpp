/*
 * Runs the GTK main loop and owns the native windows, keyed by window id. Calls from the platform
 * go through find() to a window; what happens in a window comes back through callbacks that carry
 * its id and reach EngineEvents while run() is active. Wake-ups and the start-up call travel as
 * GLib sources that hold the shared link rather than the backend. make_backend() must succeed
 * first, since it initializes GTK and creates the web context that the windows share.
 */
#include "platform/gtk/gtk_backend.h"

#include <atomic>
#include <map>
#include <utility>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/native_window.h"
#include "platform/gtk/web_context.h"
#include "platform/gtk/window_icon.h"

namespace platform::gtk {

namespace {

// What a queued wake-up needs; shared so that a wake-up still queued when the
// backend goes away finds nothing to call instead of a dangling backend.
struct LoopLink {
  // The flags are atomic because a wake-up may be requested on one thread and cleared on the
  // loop's.
  std::atomic<bool> wake_pending{false};
  std::atomic<bool> later_pending{false};
  EngineEvents* events = nullptr;  // set while run() runs; loop thread only
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GObjectPtr<WebKitWebContext> web_context)
      : web_context_(std::move(web_context)), link_(std::make_shared<LoopLink>()) {}

  ~GtkBackend() override {
    // Cleared before the windows go, so nothing triggered by their destruction, and no source
    // still queued, reports to the events object.
    link_->events = nullptr;
    windows_.clear();
  }

  int run(EngineEvents& events) override {
    link_->events = &events;
    loop_ = g_main_loop_new(nullptr, FALSE);
    // Ahead of any wake-up queued before the loop started: setup comes first. The
    // source holds the link, not the backend, in case the loop never dispatches it.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          // The source owns this heap-allocated shared_ptr; its destroy notifier deletes it
          // whether or not the callback ever ran.
          LoopLink& shared = **static_cast<std::shared_ptr<LoopLink>*>(data);
          if (shared.events != nullptr) shared.events->on_started();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<LoopLink>(link_),
        [](gpointer data) { delete static_cast<std::shared_ptr<LoopLink>*>(data); });
    // A quit() made before the loop existed could only leave the flag; without this check the loop
    // would start and miss it.
    if (!quit_requested_) g_main_loop_run(loop_);
    link_->events = nullptr;
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    return status_;
  }

  void wake() override { schedule_wake(&LoopLink::wake_pending, 0); }

  void wake_later() override {
    schedule_wake(&LoopLink::later_pending, static_cast<guint>(WAKE_LATER_WITHIN.count()));
  }

  void quit(int status) override {
    status_ = status;
    quit_requested_ = true;
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  }

  util::Result<void> create_window(WindowId id, const WindowOptions& options,
                                   const std::vector<InitScript>& platform_scripts,
                                   const Icon* icon) override {
    if (windows_.count(id) != 0) return util::err("a window with this id already exists");
    // Needed only during this call: gtk_window_set_icon takes a reference of its own.
    GObjectPtr<GdkPixbuf> pixbuf = icon != nullptr ? make_pixbuf(*icon) : nullptr;
    // The callbacks capture the backend and the id, not the window. The raw `this` holds because
    // the backend owns the windows and destroys them in its destructor.
    WindowCallbacks callbacks{
        [this, id] { close_by_user(id); },
        [this, id](BridgeMessage message, std::function<void(std::string)> reply) {
          if (link_->events == nullptr) return;
          link_->events->on_bridge_message(id, std::move(message), std::move(reply));
        },
        [this, id](std::uint64_t document, std::string url) {
          if (link_->events != nullptr)
            link_->events->on_document_changed(id, document, std::move(url));
        },
        [this, id](std::uint64_t document, std::string what) {
          if (link_->events != nullptr)
            link_->events->on_web_process_ended(id, document, std::move(what));
        }};
    windows_.emplace(id,
                     std::make_unique<NativeWindow>(web_context_.get(), options, platform_scripts,
                                                    pixbuf.get(), std::move(callbacks)));
    return {};
  }

  void set_title(WindowId id, const std::string& title) override {
    // As in the other setters below, a call for a window that has already closed does nothing.
    if (NativeWindow* w = find(id)) w->set_title(title);
  }
  void set_resizable(WindowId id, bool resizable) override {
    if (NativeWindow* w = find(id)) w->set_resizable(resizable);
  }
  void set_inner_size(WindowId id, LogicalSize size) override {
    if (NativeWindow* w = find(id)) w->set_inner_size(size);
  }
  void center(WindowId id) override {
    if (NativeWindow* w = find(id)) w->center();
  }
  void show(WindowId id) override {
    if (NativeWindow* w = find(id)) w->show();
  }
  void hide(WindowId id) override {
    if (NativeWindow* w = find(id)) w->hide();
  }
  void focus(WindowId id) override {
    if (NativeWindow* w = find(id)) w->focus();
  }
  void eval(WindowId id, const std::string& script) override {
    if (NativeWindow* w = find(id)) w->eval(script);
  }
  void eval_in_bridge_world(WindowId id, const std::string& script) override {
    // Runs in the script world where the bridge's message handler is registered, apart from the
    // page's own scripts.
    if (NativeWindow* w = find(id)) w->eval(script, BRIDGE_WORLD);
  }
  util::Result<std::string> current_url(WindowId id) override {
    if (NativeWindow* w = find(id)) return w->current_url();
    return util::err("the window no longer exists");
  }

  // The pointer is borrowed and dangles once the window is erased, so look it up again for each
  // use.
  NativeWindow* find(WindowId id) const {
    auto it = windows_.find(id);
    return it != windows_.end() ? it->second.get() : nullptr;
  }

 private:
  // One wake-up source at a time per kind: `pending` stays set until it runs. It
  // runs when the loop is idle (delay 0) or once the delay has passed.
  void schedule_wake(std::atomic<bool> LoopLink::*pending, guint delay_ms) {
    // exchange() returns the old value, so of ten requests made before the source runs, only the
    // first adds a source.
    if ((*link_.*pending).exchange(true)) return;
    struct Wake {
      std::shared_ptr<LoopLink> link;
      std::atomic<bool> LoopLink::*pending;
    };
    const auto run = [](gpointer data) -> gboolean {
      const Wake& wake = *static_cast<Wake*>(data);
      // Cleared first, so a request queued while draining wakes us again.
      (*wake.link.*wake.pending).store(false);
      if (wake.link->events != nullptr) wake.link->events->on_wake();
      return G_SOURCE_REMOVE;
    };
    const auto free = [](gpointer data) { delete static_cast<Wake*>(data); };
    auto* wake = new Wake{link_, pending};
    if (delay_ms == 0) {
      // Default priority, above GLib's usual idle level, keeps redraws from delaying wake-ups; the
      // start-up source in run() still goes first.
      g_idle_add_full(G_PRIORITY_DEFAULT, run, wake, free);
    } else {
      g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, run, wake, free);
    }
  }

  void close_by_user(WindowId id) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    // Erased before the event goes out, so the handler already finds the window gone and may reuse
    // its id. This also destroys the stored callback that led here, which is why
    // NativeWindow::on_delete calls a copy.
    windows_.erase(it);
    if (link_->events != nullptr) link_->events->on_window_closed(id);
  }

  GObjectPtr<WebKitWebContext> web_context_;
  std::shared_ptr<LoopLink> link_;
  // Held by pointer because each window registers its own address with GTK signal handlers and
  // must not move.
  std::map<WindowId, std::unique_ptr<NativeWindow>> windows_;
  GMainLoop* loop_ = nullptr;
  bool quit_requested_ = false;
  int status_ = 0;
};

}  // namespace

util::Result<std::unique_ptr<Backend>> make_backend(const PlatformContext& context) {
  // Unlike gtk_init, this returns on failure instead of ending the process, so the caller gets an
  // error to handle.
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    return util::err("cannot initialize GTK: no display could be opened");
  }
  auto web_context = make_web_context(context);
  if (!web_context) return util::err(web_context.error());
  return std::unique_ptr<Backend>(std::make_unique<GtkBackend>(std::move(web_context).value()));
}

GtkWindow* native_window(Backend& backend, WindowId id) {
  // The pointer form of dynamic_cast gives null for another kind of backend, which then ends in a
  // null result like an unknown id.
  auto* gtk = dynamic_cast<GtkBackend*>(&backend);
  NativeWindow* window = gtk != nullptr ? gtk->find(id) : nullptr;
  return window != nullptr ? window->window() : nullptr;
}

WebKitWebView* native_web_view(Backend& backend, WindowId id) {
  auto* gtk = dynamic_cast<GtkBackend*>(&backend);
  NativeWindow* window = gtk != nullptr ? gtk->find(id) : nullptr;
  return window != nullptr ? window->web_view() : nullptr;
}

}  // namespace platform::gtk
