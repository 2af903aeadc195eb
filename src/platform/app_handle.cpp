/*
 * Forwards handle calls to the shared AppCore, which picks between acting at once on the loop
 * thread and queueing; only the resource path and process exit bypass it.
 */
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/app_core.h"
#include "util/fatal.h"

namespace platform {

AppCore& core_of(const AppHandle& app) { return *app.core_; }

AppState& AppHandle::state() const { return core_->state(); }

std::shared_ptr<const PluginState> AppHandle::plugin_state(std::string_view name) const {
  return core_->plugin_state(name);
}

// A label whose window is still being built is not found, since the core registers it only after
// the backend succeeds.
std::optional<WindowHandle> AppHandle::webview_by_label(std::string_view label) const {
  const auto entry = core_->find_label(label);
  if (!entry) return std::nullopt;
  return WindowHandle(*this, entry->id, entry->label);
}

std::optional<WindowHandle> AppHandle::window_of(const WindowHandle& webview) const {
  const auto entry = core_->find_id(webview.id());
  if (!entry) return std::nullopt;
  return WindowHandle(*this, entry->id, entry->label);
}

bool AppHandle::is_webview_window(const WindowHandle& window) const {
  // Each of our windows hosts exactly one web view, registered under the window's label.
  const auto entry = core_->find_id(window.id());
  return entry && entry->label == window.label();
}

// Off the loop thread this blocks until the loop has built the window, so the thread that will
// call run() must not call it beforehand.
util::Result<WindowHandle> AppHandle::build_window(WindowOptions options) const {
  return core_->build_window(std::move(options));
}

bool AppHandle::emit(std::string_view event, nlohmann::json payload) const {
  return core_->emit(std::string(event), std::move(payload));
}

bool AppHandle::run_on_loop(std::function<void()> task) const {
  return core_->run_on_loop(std::move(task));
}

bool AppHandle::on_loop_thread() const { return core_->on_loop_thread(); }

// Off the loop thread the hiding is only queued, so windows may still show on return.
void AppHandle::before_exit() const { core_->hide_all(); }

util::Result<std::string> AppHandle::resource_dir() const {
  std::error_code error;
  // Resolves the link to the running binary: /opt/demo/bin/app yields /opt/demo/bin. The
  // error_code overload reports failure without throwing.
  const auto exe = std::filesystem::canonical("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return util::err("unknown path");
  return exe.parent_path().string();
}

void AppHandle::exit(int status) const { util::exit_process(status); }

}  // namespace platform
