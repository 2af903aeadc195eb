#pragma once

// The application object behind every AppHandle: the backend, the window registry,
// the request queue to the event-loop thread, the access authority, the command
// handler, the setup hook, the program's state and the run's invoke key.

#include <atomic>
#include <cassert>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/app.h"
#include "platform/backend.h"
#include "platform/diagnostics.h"
#include "platform/event_registry.h"
#include "platform/origin.h"
#include "platform/request_queue.h"

namespace platform {

using PluginStates = std::map<std::string, std::shared_ptr<const PluginState>, std::less<>>;

class AppCore final : public EngineEvents, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(PlatformContext context, std::unique_ptr<Backend> backend,
          std::unique_ptr<AppState> state, CommandHandler handler, SetupHook setup,
          DiagnosticSink diagnostics, std::string invoke_key, PluginStates plugins);
  ~AppCore() override;
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  // Runs the loop on the calling thread; returns its status. Once only.
  int run();

  bool on_loop_thread() const;
  // Debug builds stop where a loop-thread-only function is called from elsewhere.
  void assert_loop_thread() const {
    assert(on_loop_thread() && "runs on the event-loop thread only");
  }
  // Requests waiting for the loop (for tests that hold the loop and queue behind it).
  std::size_t queued_requests() const { return queue_.size(); }
  // At once on the loop thread, else queued. False once the loop has ended.
  bool run_on_loop(std::function<void()> task);
  // Always queued (even from the loop thread). False once the loop has ended.
  bool post(std::function<void()> task);

  // --- registry (any thread) ---
  struct WindowEntry {
    WindowId id = 0;
    std::string label;
  };
  std::optional<WindowEntry> find_label(std::string_view label) const;
  std::optional<WindowEntry> find_id(WindowId id) const;

  util::Result<WindowHandle> build_window(WindowOptions options);

  // A fire-and-forget request for one window; dropped when the window is gone.
  bool window_request(WindowId id, std::function<void(Backend&, WindowId)> op);
  util::Result<std::string> current_url(WindowId id);
  // Queues the event as it is (at once on the loop thread); the loop writes its script.
  bool emit(std::string event, nlohmann::json payload);
  void hide_all();

  AppState& state() { return *state_; }
  std::shared_ptr<const PluginState> plugin_state(std::string_view name) const;
  const PlatformContext& context() const { return context_; }
  const std::string& invoke_key() const { return invoke_key_; }
  const CommandHandler& handler() const { return handler_; }
  EventRegistry& event_registry() {
    assert_loop_thread();
    return events_;
  }
  Backend& backend() {
    assert_loop_thread();
    return *backend_;
  }
  DiagnosticLog& diagnostics() { return diagnostics_; }
  // The number of the document the window shows (loop thread only).
  std::uint64_t current_document(WindowId id) const;
  // The token of the document the window shows; empty while it shows none, before
  // its first document and after its web process ended (loop thread only).
  const std::string& document_token(WindowId id) const;
  // Where that document comes from, read once when it committed; no origin at all
  // while the window shows no document (loop thread only).
  const CallOrigin& document_origin(WindowId id) const;
  // The document on show gets the token of the document the core knows there, if it
  // has one: when that document has begun, and when a channel asks for its token
  // (loop thread only).
  void open_channel(WindowId id);

  // EngineEvents (loop thread)
  void on_started() override;
  void on_wake() override;
  void on_bridge_message(WindowId id, BridgeMessage message,
                         std::function<void(std::string answer)> reply) override;
  void on_document_changed(WindowId id, std::uint64_t document, std::string url) override;
  void on_web_process_ended(WindowId id, std::uint64_t document, std::string what) override;
  void on_window_closed(WindowId id) override;

 private:
  util::Result<WindowHandle> build_on_loop(WindowOptions options);
  void run_task(const std::function<void()>& task);
  // Hands the events, in order, to the documents listening for each when it is
  // delivered: one delivery per page, however many events it gets.
  void deliver(std::span<const PendingEvent> events);
  bool is_current(const EventRegistry::Listener& listener) const;
  // The window's document ended; `document` is the number it goes on from.
  void end_document(WindowId id, std::uint64_t document);
  static std::string payload_text(const nlohmann::json& payload);

  PlatformContext context_;
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<AppState> state_;
  CommandHandler handler_;
  SetupHook setup_;
  std::string invoke_key_;
  std::string bridge_script_;   // the page API, in the page's own world
  std::string channel_script_;  // its channel, in BRIDGE_WORLD: holds the invoke key
  const PluginStates plugins_;

  RequestQueue queue_;
  std::atomic<std::thread::id> loop_thread_{};
  std::atomic<bool> running_{false};

  mutable std::mutex registry_mutex_;
  std::map<WindowId, std::string> windows_;  // id -> label
  std::map<std::string, WindowId, std::less<>> labels_;
  std::set<std::string, std::less<>> reserved_;  // labels whose build is under way
  WindowId next_id_ = 1;

  EventRegistry events_;
  struct Document {
    std::uint64_t number = 0;
    std::string token;  // empty: no live document
    CallOrigin origin;  // fixed when the document committed
  };
  std::map<WindowId, Document> documents_;  // loop thread only
  DiagnosticLog diagnostics_;
};

// The core behind a handle: for the platform's own code and its test engine only.
AppCore& core_of(const AppHandle& app);

}  // namespace platform
