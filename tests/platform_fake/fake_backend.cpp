/*
 * Plays the engine with window records and a task queue, so the core can run without a display.
 * run() takes tasks off the queue one by one and calls them with the EngineEvents; wake(),
 * post_task() and the first page commit of create_window() feed it. mutex_ guards the records, the
 * log and the queue, and is not recursive. Code that reports an event therefore changes the
 * records under the lock, releases it, and only then calls the EngineEvents, whose handlers may
 * call back into the backend.
 */
#include "platform_fake/fake_backend.h"

#include <cstdio>

namespace platform::fake {

// The promise never settles, so a script that waits for it stays pending.
std::string FakeBackend::bridge_transport_script() const {
  // No page runs here, in any world: the harness hands messages to the core directly.
  return "function(body){return new Promise(function(){});}";
}

int FakeBackend::run(EngineEvents& events) {
  events.on_started();
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
      // Checked before the queue, so quit() wins over waiting tasks: they are dropped, even those
      // posted before it.
      if (quit_) {
        ended_ = true;
        tasks_.clear();
        return status_;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs without the lock, since a task may call backend methods that take mutex_ themselves.
    task(events);
  }
}

// A wake-up is a task like the harness's own, so requests to the core and page
// messages from the harness are handled in the order they were sent.
void FakeBackend::wake() {
  // The result is ignored: after quit() the wake-up is simply lost, as no loop will serve it.
  post_task([](EngineEvents& events) { events.on_wake(); });
}

void FakeBackend::quit(int status) {
  {
    std::lock_guard lock(mutex_);
    // The first call decides the status: quit(0) followed by quit(1) makes run() return 0.
    if (quit_) return;
    quit_ = true;
    status_ = status;
  }
  cv_.notify_one();
}

bool FakeBackend::post_task(Task task) {
  {
    std::lock_guard lock(mutex_);
    // Refuses from quit() on, even while run() is still finishing a task. True only means the task
    // was queued; a quit() that comes before its turn still drops it.
    if (quit_ || ended_) return false;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void FakeBackend::record(WindowId id, std::string kind, std::string arg) {
  const auto it = windows_.find(id);
  // Operations are logged by label, not id. An id without a record gets an empty label, so
  // create_window() stores the window before it records.
  ops_.push_back(Op{std::move(kind), it == windows_.end() ? "" : it->second.state.options.label,
                    std::move(arg)});
}

FakeBackend::Window* FakeBackend::find(std::string_view label) {
  // The map is ordered by id, so walking backwards meets the newest window first. Closed windows
  // keep their records and count too: with 1 and 3 sharing a label, 3 is returned even when it is
  // closed.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if (it->second.state.options.label == label) return &it->second;
  return nullptr;
}

const FakeBackend::Window* FakeBackend::find(std::string_view label) const {
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if (it->second.state.options.label == label) return &it->second;
  return nullptr;
}

util::Result<void> FakeBackend::create_window(WindowId id, const WindowOptions& options,
                                              const std::vector<InitScript>& platform_scripts,
                                              const Icon* icon) {
  std::lock_guard lock(mutex_);
  // A planned failure is used up by one call and leaves neither a record nor a log entry behind.
  if (next_build_error_) {
    std::string error = std::move(*next_build_error_);
    next_build_error_.reset();
    return util::err(std::move(error));
  }
  Window window;
  window.state.options = options;
  window.state.visible = options.visible;
  window.state.resizable = options.resizable;
  window.state.title = options.title.value_or("");
  window.state.size = options.inner_size.value_or(LogicalSize{});
  window.state.platform_scripts = platform_scripts;
  if (icon != nullptr) window.state.icon = *icon;
  window.url = options.url;
  windows_[id] = std::move(window);
  record(id, "create", options.url);
  // Like an engine, the page commits after the window exists, as news of its own.
  tasks_.push_back([this, id, url = options.url](EngineEvents& events) {
    {
      std::lock_guard committing(mutex_);
      const auto it = windows_.find(id);
      // A navigate() that ran before this task has already moved the document from 0 to 1 and
      // reported it; committing here too would report number 1 twice.
      if (it == windows_.end() || it->second.document != 0) return;
      it->second.document = 1;
    }
    events.on_document_changed(id, 1, url);
  });
  // The task is queued by hand because post_task() would lock mutex_ a second time.
  cv_.notify_one();
  return {};
}

void FakeBackend::set_title(WindowId id, const std::string& title) {
  std::lock_guard lock(mutex_);
  // Expects an id that create_window() has stored; operator[] adds a blank record for one it does
  // not know. The other setters that index this way share the rule.
  windows_[id].state.title = title;
  record(id, "set_title", title);
}

void FakeBackend::set_resizable(WindowId id, bool resizable) {
  std::lock_guard lock(mutex_);
  windows_[id].state.resizable = resizable;
  record(id, "set_resizable", resizable ? "true" : "false");
}

void FakeBackend::set_inner_size(WindowId id, LogicalSize size) {
  std::lock_guard lock(mutex_);
  windows_[id].state.size = size;
  char text[64];
  // %g drops trailing zeros, so 800 by 600 is logged as "800x600" and a width of 800.5 as
  // "800.5x600".
  std::snprintf(text, sizeof text, "%gx%g", size.width, size.height);
  record(id, "set_inner_size", text);
}

// Changes nothing in the record, so only ops() shows the call; focus() and eval() work the same
// way.
void FakeBackend::center(WindowId id) {
  std::lock_guard lock(mutex_);
  record(id, "center", "");
}

void FakeBackend::show(WindowId id) {
  std::lock_guard lock(mutex_);
  windows_[id].state.visible = true;
  record(id, "show", "");
}

void FakeBackend::hide(WindowId id) {
  std::lock_guard lock(mutex_);
  windows_[id].state.visible = false;
  record(id, "hide", "");
}

void FakeBackend::focus(WindowId id) {
  std::lock_guard lock(mutex_);
  record(id, "focus", "");
}

void FakeBackend::eval(WindowId id, const std::string& script) {
  std::lock_guard lock(mutex_);
  record(id, "eval", script);
}

// Only the platform's own scripts go there, and no page runs here: nothing to record.
void FakeBackend::eval_in_bridge_world(WindowId, const std::string&) {}

void FakeBackend::open_channel(WindowId id, const std::string& token, const std::string&) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(id);
  if (it == windows_.end()) return;
  it->second.token = token;
  // Counts over the window's whole life: next_document() clears the token but leaves this number
  // alone.
  ++it->second.channel_openings;
}

util::Result<std::string> FakeBackend::current_url(WindowId id) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(id);
  // A closed window still has its record, so it needs a check of its own to read as gone.
  if (it == windows_.end() || it->second.state.closed) return util::err("no such web view");
  if (it->second.fail_reads) return util::err("the web view's address cannot be read");
  return it->second.url;
}

void FakeBackend::deliver_events(WindowId id, const std::string& /*script*/,
                                 const std::vector<EventDelivery>& events) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(id);
  if (it == windows_.end()) return;
  std::string names;
  for (const EventDelivery& e : events) {
    // One batch makes one log entry with the names joined by spaces: "a" and "b" become "a b".
    names += (names.empty() ? "" : " ") + std::string(e.event);
    it->second.events.emplace_back(std::string(e.event), *e.payload);
    // Grows in step with the events list, so the same index in both describes one delivery.
    it->second.event_handlers.push_back(e.handlers);
  }
  record(id, "events", std::move(names));
}

std::vector<Op> FakeBackend::ops() const {
  std::lock_guard lock(mutex_);
  return ops_;
}

void FakeBackend::clear_ops() {
  std::lock_guard lock(mutex_);
  ops_.clear();
}

std::optional<FakeWindow> FakeBackend::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Window* window = find(label);
  if (window == nullptr) return std::nullopt;
  // A copy, so the caller can look at it while the loop goes on changing the record.
  return window->state;
}

void FakeBackend::set_url(std::string_view label, std::string url) {
  std::lock_guard lock(mutex_);
  // Changes only what current_url() returns. Unlike navigate(), it starts no document, logs
  // nothing and sends no event; an unknown label is ignored.
  if (Window* window = find(label)) window->url = std::move(url);
}

void FakeBackend::fail_url_reads(std::string_view label, bool fail) {
  std::lock_guard lock(mutex_);
  if (Window* window = find(label)) window->fail_reads = fail;
}

void FakeBackend::minimize(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (Window* window = find(label)) window->state.minimized = true;
}

void FakeBackend::fail_next_build(std::string error) {
  std::lock_guard lock(mutex_);
  // Kept until the next create_window(); a second call before that replaces the text.
  next_build_error_ = std::move(error);
}

std::vector<std::pair<std::string, nlohmann::json>> FakeBackend::events(
    std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Window* window = find(label);
  // An unknown label gives the same empty list as a window that was sent no events.
  if (window == nullptr) return {};
  return window->events;
}

std::vector<std::vector<std::uint64_t>> FakeBackend::event_handlers(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Window* window = find(label);
  if (window == nullptr) return {};
  return window->event_handlers;
}

void FakeBackend::close(EngineEvents& events, std::string_view label) {
  std::optional<WindowId> closed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
      FakeWindow& state = it->second.state;
      // Skips closed windows, which find() would not: if the newest of a label is already closed,
      // the next older open one is closed instead. With none open, no event is sent.
      if (state.options.label != label || state.closed) continue;
      state.closed = true;
      state.visible = false;
      record(it->first, "close", "");
      closed = it->first;
      break;
    }
  }
  if (closed) events.on_window_closed(*closed);
}

}  // namespace platform::fake

namespace platform::fake {

std::uint64_t FakeBackend::document(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Window* window = find(label);
  // 0 stands both for an unknown label and for a window whose first page has not committed yet.
  return window != nullptr ? window->document : 0;
}

std::string FakeBackend::token(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Window* window = find(label);
  return window != nullptr ? window->token : "";
}

std::size_t FakeBackend::channel_openings(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Window* window = find(label);
  return window != nullptr ? window->channel_openings : 0;
}

WindowId FakeBackend::id_of(std::string_view label) const {
  std::lock_guard lock(mutex_);
  // Searches by itself because find() returns the record without its id.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if (it->second.state.options.label == label) return it->first;
  return 0;
}

std::pair<WindowId, std::uint64_t> FakeBackend::next_document(std::string_view label,
                                                              std::string kind, std::string arg,
                                                              std::optional<std::string> url) {
  std::lock_guard lock(mutex_);
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if (it->second.state.options.label != label) continue;
    // Without a url the old address stays, as when the web process ends.
    if (url) it->second.url = std::move(*url);
    record(it->first, std::move(kind), std::move(arg));
    // The token belonged to the document that is going away; the new one has none until
    // open_channel() is called again.
    it->second.token.clear();
    return {it->first, ++it->second.document};
  }
  return {0, 0};
}

void FakeBackend::navigate(EngineEvents& events, std::string_view label, std::string url) {
  // The url is copied twice, for the log and for the record, so the original can still be moved
  // into the event.
  const auto [id, document] = next_document(label, "navigate", url, url);
  if (id != 0) events.on_document_changed(id, document, std::move(url));
}

void FakeBackend::end_web_process(EngineEvents& events, std::string_view label) {
  // The end of the process takes a document number as well: a page at 1 ends as 2, and the next
  // navigate() reports 3.
  const auto [id, document] = next_document(label, "web_process_ended", "", std::nullopt);
  if (id != 0) events.on_web_process_ended(id, document, "crashed");
}

}  // namespace platform::fake
