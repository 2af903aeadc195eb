#pragma once

// The in-memory engine: windows are records, the loop is a queue on one thread,
// and every window operation is written down in order.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform_fake/harness.h"

namespace platform::fake {

class FakeBackend final : public Backend {
 public:
  using Task = std::function<void(EngineEvents&)>;

  std::string bridge_transport_script() const override;
  int run(EngineEvents& events) override;
  void wake() override;
  void quit(int status) override;  // any thread (the harness ends the loop with it)

  util::Result<void> create_window(WindowId id, const WindowOptions& options,
                                   const std::vector<InitScript>& platform_scripts,
                                   const Icon* icon) override;
  void set_title(WindowId id, const std::string& title) override;
  void set_resizable(WindowId id, bool resizable) override;
  void set_inner_size(WindowId id, LogicalSize size) override;
  void center(WindowId id) override;
  void show(WindowId id) override;
  void hide(WindowId id) override;
  void focus(WindowId id) override;
  void eval(WindowId id, const std::string& script) override;
  void eval_in_bridge_world(WindowId id, const std::string& script) override;
  util::Result<std::string> current_url(WindowId id) override;
  void open_channel(WindowId id, const std::string& token, const std::string& script) override;
  void deliver_events(WindowId id, const std::string& script,
                      const std::vector<EventDelivery>& events) override;

  // --- the harness's side (any thread) ---
  // Runs `task` on the loop thread after everything posted before it. False once ended.
  bool post_task(Task task);
  std::vector<Op> ops() const;
  void clear_ops();
  std::optional<FakeWindow> window(std::string_view label) const;
  void set_url(std::string_view label, std::string url);
  void fail_url_reads(std::string_view label, bool fail);
  void minimize(std::string_view label);
  void fail_next_build(std::string error);
  std::vector<std::pair<std::string, nlohmann::json>> events(std::string_view label) const;
  std::vector<std::vector<std::uint64_t>> event_handlers(std::string_view label) const;
  // Loop thread: the user closes the newest open window of `label`.
  void close(EngineEvents& events, std::string_view label);
  // The number of the document the newest window of `label` shows (1 once it has
  // committed its first page).
  std::uint64_t document(std::string_view label) const;
  // The token the platform gave that document's channel; empty while it has none.
  std::string token(std::string_view label) const;
  // How often the platform handed a token to the page of that window.
  std::size_t channel_openings(std::string_view label) const;
  WindowId id_of(std::string_view label) const;  // 0 when there is none
  // Loop thread: the page of `label` commits a navigation to `url`.
  void navigate(EngineEvents& events, std::string_view label, std::string url);
  // Loop thread: the web process behind `label` ends; the page is gone.
  void end_web_process(EngineEvents& events, std::string_view label);

 private:
  struct Window {
    FakeWindow state;
    std::string url;
    bool fail_reads = false;
    std::uint64_t document = 0;
    std::string token;
    std::size_t channel_openings = 0;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::vector<std::vector<std::uint64_t>> event_handlers;  // per event, whom it was for
  };
  // The newest window of the label (ids only grow); mutex_ held.
  Window* find(std::string_view label);
  const Window* find(std::string_view label) const;
  void record(WindowId id, std::string kind, std::string arg);  // mutex_ held
  // The newest window of `label` starts its next document; {0, 0} when there is none.
  std::pair<WindowId, std::uint64_t> next_document(std::string_view label, std::string kind,
                                                   std::string arg, std::optional<std::string> url);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  bool quit_ = false;
  bool ended_ = false;
  int status_ = 0;
  std::vector<Op> ops_;
  std::map<WindowId, Window> windows_;
  std::optional<std::string> next_build_error_;
};

}  // namespace platform::fake
