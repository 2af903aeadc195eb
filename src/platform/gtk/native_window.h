#pragma once

// One GTK window hosting one WebKit web view, and the window operations on it.
// Lives on the event-loop thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/backend.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/page_message.h"
#include "platform/reload_budget.h"
#include "util/result.h"

namespace platform::gtk {

struct WindowCallbacks {
  // The user asked to close the window. The owner destroys it in here.
  std::function<void()> close_requested;
  // A bridge message posted by the page; `reply` answers it at most once.
  std::function<void(BridgeMessage message, std::function<void(std::string answer)> reply)>
      bridge_message;
  // A navigation committed: the page shows document number `document` now, whose
  // own address is `url` (EngineEvents::on_document_changed).
  std::function<void(std::uint64_t document, std::string url)> document_changed;
  // The web process ended under the page (EngineEvents::on_web_process_ended).
  std::function<void(std::uint64_t document, std::string what)> web_process_ended;
};

class PendingReply;

class NativeWindow {
 public:
  NativeWindow(WebKitWebContext* web_context, const WindowOptions& options,
               const std::vector<InitScript>& platform_scripts, GdkPixbuf* icon,
               WindowCallbacks callbacks);
  ~NativeWindow();

  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  void set_title(const std::string& title);
  void set_resizable(bool resizable);
  void set_inner_size(LogicalSize size);
  // Centres the window on the work area of the monitor that holds it.
  void center();
  void show();
  void hide();
  void focus();
  // In the page's own world, or in the named one.
  void eval(const std::string& script, const char* world = nullptr);
  util::Result<std::string> current_url() const;

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

 private:
  void center_on(GdkMonitor* monitor);
  void apply_size_request();
  std::string page_url() const;

  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self) noexcept;
  static void on_size_allocate(GtkWidget* widget, GdkRectangle* allocation, gpointer self) noexcept;
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri,
                                 GError* error, gpointer self) noexcept;
  static void on_uri_changed(GObject* view, GParamSpec* pspec, gpointer self) noexcept;
  static void on_history_changed(WebKitBackForwardList* history, WebKitBackForwardListItem* added,
                                 gpointer removed, gpointer self) noexcept;
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason,
                                        gpointer self) noexcept;
  // Between loads, the address follows the document's own changes (history API,
  // fragments).
  void follow_same_document_change();
  std::string history_url() const;
  // The loads the window asks for itself: its page (the first one, or again after a
  // crash), and the page that says why a load failed. Until such a load starts, the
  // view's address names it while the old document is still on show.
  void load(const std::string& url);
  void load_error_page(const std::string& failing_uri, const GError* error);
  void track(const std::shared_ptr<PendingReply>& pending);
  void abandon_pending_replies();
  void reload_after_crash();

  WindowCallbacks callbacks_;
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list until we destroy it
  WebKitWebView* view_ = nullptr;
  int width_ = 0;  // the inner size we asked for, or the one the user gave it since
  int height_ = 0;
  bool resizable_ = true;
  bool size_pending_ = true;  // width_ x height_ was asked for and not yet seen
  static constexpr int MAX_SIZE_RETRIES = 3;
  int size_retries_ = 0;
  guint resize_source_ = 0;
  bool provisional_ = false;  // a main-frame navigation has started but not committed
  // A load this window asked WebKit for has not started yet: the view's address
  // already names it, though the document on show is still the old one.
  bool load_requested_ = false;
  // How far the failure page's load has come; NONE once it has committed, or ended.
  enum class ErrorPageLoad { NONE, ASKED, STARTED };
  ErrorPageLoad error_page_load_ = ErrorPageLoad::NONE;
  // The failure page's load ended without committing (it was stopped): the view's
  // address names the failed address until the next commit, so until then the
  // document on show's address is read from its entry in the history.
  bool view_uri_stale_ = false;
  std::string committed_url_;   // address of the document on show
  std::string first_url_;       // what the window was opened on
  std::uint64_t document_ = 0;  // bumped when a document ends (commit, web process gone)
  PageMessageReader reader_;
  // Answers still owed to pages, so that they can be let go when their page dies.
  std::vector<std::weak_ptr<PendingReply>> pending_;
  std::size_t prune_at_ = 64;
  ReloadBudget reloads_;
  guint reload_source_ = 0;
};

}  // namespace platform::gtk
