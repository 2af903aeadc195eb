#include "platform/gtk/native_window.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "platform/backend.h"
#include "platform/gtk/centring.h"
#include "platform/gtk/error_page.h"
#include "platform/gtk/script_reply.h"

namespace platform::gtk {

namespace {

int to_pixels(double logical) {
  const double rounded = std::round(logical);
  if (!(rounded >= 1.0)) return 1;  // also catches NaN
  return static_cast<int>(std::min(rounded, 32767.0));
}

// The primary monitor, or the one holding the screen origin when none is marked primary.
GdkMonitor* primary_monitor(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor_at_point(display, 0, 0);
  return monitor;
}

void add_script(WebKitUserContentManager* content, const InitScript& script) {
  const WebKitUserContentInjectedFrames frames = script.main_frame_only
                                                     ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                     : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
  WebKitUserScript* user_script =
      script.world.empty()
          ? webkit_user_script_new(script.source.c_str(), frames,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
          : webkit_user_script_new_for_world(script.source.c_str(), frames,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                             script.world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
}

}  // namespace

NativeWindow::NativeWindow(WebKitWebContext* web_context, const WindowOptions& options,
                           const std::vector<InitScript>& platform_scripts, GdkPixbuf* icon,
                           WindowCallbacks callbacks)
    : callbacks_(std::move(callbacks)),
      content_(adopt(webkit_user_content_manager_new())),
      first_url_(options.url) {
  for (const InitScript& script : platform_scripts) add_script(content_.get(), script);
  for (const InitScript& script : options.init_scripts) add_script(content_.get(), script);
  // Registered for the bridge's own world only: no page script, of the top frame or
  // of any other, can post to it.
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_.get(), BRIDGE_MESSAGE_HANDLER, BRIDGE_WORLD);
  const std::string signal =
      std::string("script-message-with-reply-received::") + BRIDGE_MESSAGE_HANDLER;
  g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(on_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                       "user-content-manager", content_.get(), nullptr));
  // A page shown again by Back is loaded anew, so it listens anew: one kept in the
  // back/forward cache would come back holding handlers whose listens the platform
  // dropped when the page was left.
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view_), FALSE);
  g_signal_connect(view_, "size-allocate", G_CALLBACK(on_size_allocate), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
  g_signal_connect(webkit_web_view_get_back_forward_list(view_), "changed",
                   G_CALLBACK(on_history_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  if (options.title) gtk_window_set_title(window_, options.title->c_str());
  if (icon != nullptr) gtk_window_set_icon(window_, icon);

  const LogicalSize size = options.inner_size.value_or(LogicalSize{});
  width_ = to_pixels(size.width);
  height_ = to_pixels(size.height);
  resizable_ = options.resizable;
  gtk_window_set_default_size(window_, width_, height_);
  apply_size_request();
  gtk_window_set_resizable(window_, resizable_ ? TRUE : FALSE);
  // No position of its own, so centring at creation picks the primary monitor.
  if (options.centred) center_on(primary_monitor(gtk_widget_get_display(GTK_WIDGET(window_))));

  gtk_widget_show(GTK_WIDGET(view_));
  if (options.visible) gtk_widget_show(GTK_WIDGET(window_));
  load(options.url);
}

NativeWindow::~NativeWindow() {
  if (resize_source_ != 0) g_source_remove(resize_source_);
  if (reload_source_ != 0) g_source_remove(reload_source_);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_), this);
  g_signal_handlers_disconnect_by_data(window_, this);
  webkit_user_content_manager_unregister_script_message_handler_in_world(
      content_.get(), BRIDGE_MESSAGE_HANDLER, BRIDGE_WORLD);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void NativeWindow::set_title(const std::string& title) {
  gtk_window_set_title(window_, title.c_str());
}

// GTK sizes a fixed-size window by its content's request, so a fixed window's inner
// size lives in the web view's size request; a resizable one must stay shrinkable.
void NativeWindow::apply_size_request() {
  if (resizable_) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), -1, -1);
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(view_), width_, height_);
  }
}

void NativeWindow::set_resizable(bool resizable) {
  if (resizable == resizable_) return;
  resizable_ = resizable;
  apply_size_request();
  gtk_window_set_resizable(window_, resizable ? TRUE : FALSE);
  if (resizable) {
    gtk_window_set_default_size(window_, width_, height_);
    gtk_window_resize(window_, width_, height_);
  }
}

void NativeWindow::set_inner_size(LogicalSize size) {
  width_ = to_pixels(size.width);
  height_ = to_pixels(size.height);
  size_pending_ = true;
  size_retries_ = 0;
  apply_size_request();
  gtk_window_set_default_size(window_, width_, height_);
  gtk_window_resize(window_, width_, height_);
}

void NativeWindow::center() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* monitor = native != nullptr ? gdk_display_get_monitor_at_window(display, native)
                                          : primary_monitor(display);
  if (monitor == nullptr) monitor = primary_monitor(display);
  center_on(monitor);
}

void NativeWindow::center_on(GdkMonitor* monitor) {
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // The frame is known only once the window manager has framed the window.
  int frame_width = 0;
  int frame_height = 0;
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (native != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(native, &frame);
    frame_width = std::max(0, frame.width - gdk_window_get_width(native));
    frame_height = std::max(0, frame.height - gdk_window_get_height(native));
  }
  const Point origin = centred_origin(Rect{area.x, area.y, area.width, area.height},
                                      width_ + frame_width, height_ + frame_height);
  gtk_window_move(window_, origin.x, origin.y);
}

void NativeWindow::show() { gtk_widget_show(GTK_WIDGET(window_)); }

void NativeWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

// Presenting a minimized window would restore it; focus must leave it minimized.
void NativeWindow::focus() {
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (native != nullptr && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0) {
    return;
  }
  gtk_window_present(window_);
}

void NativeWindow::eval(const std::string& script, const char* world) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      world, nullptr, nullptr, nullptr, nullptr);
}

std::string NativeWindow::page_url() const {
  if (!committed_url_.empty()) return committed_url_;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? uri : "";
}

util::Result<std::string> NativeWindow::current_url() const {
  std::string url = page_url();
  if (url.empty()) return util::err("the web view has no address");
  return url;
}

gboolean NativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept {
  // The owner destroys this object in here, callbacks included; nothing may touch it
  // afterwards.
  auto close_requested = static_cast<NativeWindow*>(self)->callbacks_.close_requested;
  close_requested();
  return TRUE;
}

gboolean NativeWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self) noexcept {
  auto* window = static_cast<NativeWindow*>(self);
  // The bridge speaks text only; anything else is left to WebKit's automatic reply.
  auto text = window->reader_.read(value);
  if (!text) return TRUE;
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  window->track(pending);
  window->callbacks_.bridge_message(BridgeMessage{std::move(text->text), text->complete},
                                    PendingReply::callable(std::move(pending)));
  return TRUE;
}

void NativeWindow::track(const std::shared_ptr<PendingReply>& pending) {
  if (pending_.size() >= prune_at_) {
    std::erase_if(pending_, [](const std::weak_ptr<PendingReply>& p) { return p.expired(); });
    prune_at_ = std::max<std::size_t>(64, 2 * pending_.size());
  }
  pending_.push_back(pending);
}

void NativeWindow::abandon_pending_replies() {
  for (const auto& weak : pending_)
    if (const auto pending = weak.lock()) pending->abandon();
  pending_.clear();
  prune_at_ = 64;
}

void NativeWindow::on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self) noexcept {
  auto* window = static_cast<NativeWindow*>(self);
  if (allocation->width == window->width_ && allocation->height == window->height_) {
    window->size_pending_ = false;
    window->size_retries_ = 0;
    return;
  }
  if (window->resizable_ && !window->size_pending_) {
    // The user resized the window: that is its size from now on.
    window->width_ = allocation->width;
    window->height_ = allocation->height;
    return;
  }
  // GTK on X11 drops a size change made while one of its configure requests is still
  // in flight (it takes the change for refused), and lays the window out at the old
  // size. Once that has settled, resizing the native window directly puts it right.
  if (window->resize_source_ != 0 || window->size_retries_ >= MAX_SIZE_RETRIES) return;
  ++window->size_retries_;
  window->resize_source_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* again = static_cast<NativeWindow*>(data);
        again->resize_source_ = 0;
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(again->window_));
        if (native != nullptr) {
          gdk_window_resize(native, again->width_, again->height_);
        } else {
          gtk_window_resize(again->window_, again->width_, again->height_);
        }
        return G_SOURCE_REMOVE;
      },
      window);
}

// The address of the document on show. The view's address names the next page as
// soon as a navigation is under way (also one this window asked for and that has not
// started yet), and goes back when it fails or is stopped: so we keep the committed
// address, and between loads follow only same-document changes (history API,
// fragments).
void NativeWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event,
                                   gpointer self) noexcept {
  auto* window = static_cast<NativeWindow*>(self);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      window->load_requested_ = false;
      window->provisional_ = true;
      if (window->error_page_load_ == ErrorPageLoad::ASKED)
        window->error_page_load_ = ErrorPageLoad::STARTED;
      break;
    case WEBKIT_LOAD_REDIRECTED:
      window->provisional_ = true;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      window->provisional_ = false;
      window->error_page_load_ = ErrorPageLoad::NONE;
      window->view_uri_stale_ = false;
      const char* uri = webkit_web_view_get_uri(view);
      window->committed_url_ = uri != nullptr ? uri : "";
      // The document's own address, which its origin comes from: the main resource's.
      // The view shows a failed load's page under the failed address, while that page
      // is a document of no origin, "about:blank".
      WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
      const char* own = resource != nullptr ? webkit_web_resource_get_uri(resource) : nullptr;
      ++window->document_;
      window->callbacks_.document_changed(window->document_, own != nullptr ? own : "");
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      window->provisional_ = false;
      if (window->error_page_load_ == ErrorPageLoad::STARTED) {
        window->error_page_load_ = ErrorPageLoad::NONE;
        window->view_uri_stale_ = true;
      }
      // A load that failed or was stopped leaves the document on show, with whatever
      // same-document changes were made meanwhile.
      window->follow_same_document_change();
      break;
  }
}

void NativeWindow::on_uri_changed(GObject*, GParamSpec*, gpointer self) noexcept {
  static_cast<NativeWindow*>(self)->follow_same_document_change();
}

// While the view's address is stale it does not change with the document's own
// changes; its history does.
void NativeWindow::on_history_changed(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer,
                                      gpointer self) noexcept {
  auto* window = static_cast<NativeWindow*>(self);
  if (window->view_uri_stale_) window->follow_same_document_change();
}

void NativeWindow::follow_same_document_change() {
  if (provisional_ || load_requested_ || committed_url_.empty()) return;
  std::string url;
  if (view_uri_stale_) {
    url = history_url();
  } else if (const char* uri = webkit_web_view_get_uri(view_)) {
    url = uri;
  }
  // WebKit empties the address when the web process dies; the page to reload is
  // still the one that was on show.
  if (!url.empty()) committed_url_ = std::move(url);
}

std::string NativeWindow::history_url() const {
  WebKitBackForwardListItem* item =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view_));
  const char* uri = item != nullptr ? webkit_back_forward_list_item_get_uri(item) : nullptr;
  return uri != nullptr ? uri : "";
}

// A load that fails before it commits shows a page of ours that says why, under the
// failed address (so that the window's look follows it and a reload tries it again).
// A load that was stopped or became a download leaves the page as it was, and one
// that fails after it committed keeps what it showed.
gboolean NativeWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* failing_uri,
                                      GError* error, gpointer self) noexcept {
  auto* window = static_cast<NativeWindow*>(self);
  const bool left_as_it_was =
      event == WEBKIT_LOAD_COMMITTED ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
  if (!left_as_it_was) window->load_error_page(failing_uri != nullptr ? failing_uri : "", error);
  return TRUE;
}

void NativeWindow::load(const std::string& url) {
  load_requested_ = true;
  webkit_web_view_load_uri(view_, url.c_str());
}

// A document of its own ("about:blank", no origin), shown under the failed address.
void NativeWindow::load_error_page(const std::string& failing_uri, const GError* error) {
  const std::string html = error_page_html(error != nullptr ? error->message : "");
  load_requested_ = true;
  error_page_load_ = ErrorPageLoad::ASKED;
  webkit_web_view_load_alternate_html(view_, html.c_str(), failing_uri.c_str(), nullptr);
}

}  // namespace platform::gtk

namespace platform::gtk {

// The page died with its process: everything that belonged to it ends, and the
// window loads its page again, within a budget.
void NativeWindow::on_web_process_terminated(WebKitWebView*,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer self) noexcept {
  auto* window = static_cast<NativeWindow*>(self);
  window->abandon_pending_replies();
  ++window->document_;
  std::string what = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                         ? "exceeded its memory limit"
                     : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "was terminated"
                                                                      : "crashed";
  if (window->reload_source_ != 0) {
    what += "; a reload is already on its way";
  } else if (window->reloads_.take(ReloadBudget::Clock::now())) {
    what += "; reloading the page";
    // Loaded from an idle callback: WebKit is still tearing the process down here.
    window->reload_source_ = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* again = static_cast<NativeWindow*>(data);
          again->reload_source_ = 0;
          again->reload_after_crash();
          return G_SOURCE_REMOVE;
        },
        window);
  } else {
    what += "; not reloading the page: it ended " + std::to_string(ReloadBudget::MAX_RELOADS) +
            " times within a minute";
  }
  window->callbacks_.web_process_ended(window->document_, std::move(what));
}

void NativeWindow::reload_after_crash() {
  load(committed_url_.empty() ? first_url_ : committed_url_);
}

}  // namespace platform::gtk
