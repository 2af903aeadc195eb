#include "platform/app_core.h"

#include <exception>
#include <future>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/bridge.h"
#include "platform/bridge_script.h"
#include "platform/invoke_key.h"
#include "util/fatal.h"

namespace platform {
namespace {

constexpr char LOOP_ENDED[] = "the event loop has ended";
constexpr char WINDOW_GONE[] = "window not found";

std::string label_taken(std::string_view what, std::string_view label) {
  return "a " + std::string(what) + " with label `" + std::string(label) + "` already exists";
}

}  // namespace

AppCore::AppCore(PlatformContext context, std::unique_ptr<Backend> backend,
                 std::unique_ptr<AppState> state, CommandHandler handler, SetupHook setup,
                 DiagnosticSink diagnostics, std::string invoke_key, PluginStates plugins)
    : context_(std::move(context)),
      backend_(std::move(backend)),
      state_(state ? std::move(state) : std::make_unique<AppState>()),
      handler_(std::move(handler)),
      setup_(std::move(setup)),
      invoke_key_(std::move(invoke_key)),
      bridge_script_(make_bridge_script(context_.page_api_name)),
      channel_script_(make_channel_script(invoke_key_, backend_->bridge_transport_script())),
      plugins_(std::move(plugins)),
      diagnostics_(std::move(diagnostics)) {}

AppCore::~AppCore() = default;

std::shared_ptr<const PluginState> AppCore::plugin_state(std::string_view name) const {
  const auto it = plugins_.find(name);
  return it == plugins_.end() ? nullptr : it->second;
}

int AppCore::run() {
  if (running_.exchange(true)) return util::FATAL_EXIT_STATUS;  // a second run() has no loop to run
  loop_thread_ = std::this_thread::get_id();
  const int status = backend_->run(*this);
  // Everything still waiting is dropped, which fails every pending query at once.
  queue_.close();
  loop_thread_ = std::thread::id{};
  return status;
}

bool AppCore::on_loop_thread() const { return loop_thread_.load() == std::this_thread::get_id(); }

bool AppCore::post(std::function<void()> task) {
  if (!queue_.push(std::move(task))) return false;
  backend_->wake();
  return true;
}

bool AppCore::run_on_loop(std::function<void()> task) {
  if (on_loop_thread()) {
    if (queue_.closed()) return false;
    run_task(task);
    return true;
  }
  return post(std::move(task));
}

void AppCore::run_task(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    util::fatal_exit(std::string("a task on the event loop failed: ") + e.what());
  } catch (...) {
    util::fatal_exit("a task on the event loop failed");
  }
}

std::optional<AppCore::WindowEntry> AppCore::find_label(std::string_view label) const {
  std::lock_guard lock(registry_mutex_);
  const auto it = labels_.find(label);
  if (it == labels_.end()) return std::nullopt;
  return WindowEntry{it->second, it->first};
}

std::optional<AppCore::WindowEntry> AppCore::find_id(WindowId id) const {
  std::lock_guard lock(registry_mutex_);
  const auto it = windows_.find(id);
  if (it == windows_.end()) return std::nullopt;
  return WindowEntry{it->first, it->second};
}

util::Result<WindowHandle> AppCore::build_window(WindowOptions options) {
  if (on_loop_thread()) return build_on_loop(std::move(options));
  auto reply = std::make_shared<std::promise<util::Result<WindowHandle>>>();
  auto result = reply->get_future();
  const bool queued =
      post([this, reply = std::move(reply), options = std::move(options)]() mutable {
        reply->set_value(build_on_loop(std::move(options)));
      });
  if (!queued) return util::err(LOOP_ENDED);
  try {
    return result.get();
  } catch (const std::future_error&) {
    return util::err(LOOP_ENDED);
  }
}

util::Result<WindowHandle> AppCore::build_on_loop(WindowOptions options) {
  assert_loop_thread();
  const std::string label = options.label;
  WindowId id = 0;
  {
    std::lock_guard lock(registry_mutex_);
    // A window and its one web view share the label, so one registry answers for both;
    // a label whose build is still under way counts as taken.
    if (labels_.count(label) != 0 || reserved_.count(label) != 0)
      return util::err(label_taken("webview", label));
    if (!is_valid_label(label))
      return util::err("invalid label `" + label +
                       "`: a label may hold only Unicode letters and digits and the characters "
                       "`-`, `/`, `:` and `_`");
    reserved_.insert(label);
    id = next_id_++;
  }
  const Icon* icon = context_.default_icon ? &*context_.default_icon : nullptr;
  const std::vector<InitScript> platform_scripts{InitScript{bridge_script_, true, ""},
                                                 InitScript{channel_script_, true, BRIDGE_WORLD}};
  util::Result<void> created = backend_->create_window(id, options, platform_scripts, icon);
  std::lock_guard lock(registry_mutex_);
  reserved_.erase(label);
  if (!created) return util::err(std::move(created).error());
  windows_.emplace(id, label);
  labels_.emplace(label, id);
  return WindowHandle(AppHandle(shared_from_this()), id, label);
}

bool AppCore::window_request(WindowId id, std::function<void(Backend&, WindowId)> op) {
  return run_on_loop([this, id, op = std::move(op)] {
    if (find_id(id)) op(*backend_, id);
  });
}

util::Result<std::string> AppCore::current_url(WindowId id) {
  if (on_loop_thread()) {
    if (!find_id(id)) return util::err(WINDOW_GONE);
    return backend_->current_url(id);
  }
  // Only the queued task holds the promise: dropping the task (window gone, loop
  // ended) breaks it, so the wait below ends at once.
  auto reply = std::make_shared<std::promise<util::Result<std::string>>>();
  auto result = reply->get_future();
  const bool queued = post([this, id, reply = std::move(reply)] {
    if (find_id(id)) reply->set_value(backend_->current_url(id));
  });
  if (!queued) return util::err(LOOP_ENDED);
  try {
    return result.get();
  } catch (const std::future_error&) {
    return util::err(queue_.closed() ? LOOP_ENDED : WINDOW_GONE);
  }
}

bool AppCore::emit(std::string event, nlohmann::json payload) {
  PendingEvent pending{std::move(event), std::move(payload)};
  if (!on_loop_thread()) {
    if (!queue_.push_event(std::move(pending))) return false;
    backend_->wake_later();
    return true;
  }
  // Like every request made on the loop thread, carried out at once.
  if (queue_.closed()) return false;
  deliver({&pending, 1});
  return true;
}

// Written once per event, whatever the number of documents it reaches.
std::string AppCore::payload_text(const nlohmann::json& payload) {
  return payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::uint64_t AppCore::current_document(WindowId id) const {
  const auto it = documents_.find(id);
  return it == documents_.end() ? 0 : it->second.number;
}

const std::string& AppCore::document_token(WindowId id) const {
  static const std::string none;
  const auto it = documents_.find(id);
  return it == documents_.end() ? none : it->second.token;
}

const CallOrigin& AppCore::document_origin(WindowId id) const {
  static const CallOrigin none;
  const auto it = documents_.find(id);
  return it == documents_.end() ? none : it->second.origin;
}

// Registry entries are dropped when their document ends; checking the number as
// well keeps an event from ever reaching a document that did not listen.
bool AppCore::is_current(const EventRegistry::Listener& listener) const {
  return current_document(listener.window) == listener.document && find_id(listener.window);
}

void AppCore::deliver(std::span<const PendingEvent> events) {
  assert_loop_thread();
  struct Page {
    std::string batch;
    std::vector<Backend::EventDelivery> events;
  };
  std::map<WindowId, Page> pages;
  for (const PendingEvent& event : events) {
    std::optional<std::string> text;
    for (auto& listener : events_.listeners(event.name)) {
      if (!is_current(listener)) continue;
      if (!text) text = payload_text(event.payload);
      Page& page = pages[listener.window];
      add_event_entry(page.batch, event.name, listener.handlers, *text);
      page.events.push_back({event.name, &event.payload, std::move(listener.handlers)});
    }
  }
  if (pages.empty()) return;
  // Each batch names the document it is for: should the window have gone on to
  // another document that the engine has not reported yet, that one hears nothing.
  run_task([&] {
    for (const auto& [id, page] : pages)
      if (find_id(id))
        backend_->deliver_events(id, make_event_script(document_token(id), page.batch),
                                 page.events);
  });
}

void AppCore::hide_all() {
  run_on_loop([this] {
    std::vector<WindowId> ids;
    {
      std::lock_guard lock(registry_mutex_);
      for (const auto& entry : windows_) ids.push_back(entry.first);
    }
    for (const WindowId id : ids) backend_->hide(id);
  });
}

void AppCore::on_started() {
  assert_loop_thread();
  if (SetupHook hook = std::exchange(setup_, nullptr)) {
    std::optional<std::string> failure;
    try {
      util::Result<void> outcome = hook(AppHandle(shared_from_this()));
      if (!outcome) failure = std::move(outcome).error();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
    if (failure)
      util::fatal_exit("Failed to setup app: error encountered during setup hook: " + *failure);
  }
  // Requests made before the loop started are waiting.
  on_wake();
}

void AppCore::on_wake() {
  assert_loop_thread();
  RequestQueue::Turn turn = queue_.take_all();
  const std::span<const PendingEvent> events(turn.events);
  std::size_t delivered = 0;
  for (const RequestQueue::QueuedTask& queued : turn.tasks) {
    deliver(events.subspan(delivered, queued.events_before - delivered));
    delivered = queued.events_before;
    run_task(queued.task);
  }
  deliver(events.subspan(delivered));
}

void AppCore::on_bridge_message(WindowId id, BridgeMessage message,
                                std::function<void(std::string answer)> reply) {
  assert_loop_thread();
  handle_bridge_message(*this, id, std::move(message), std::move(reply));
}

void AppCore::end_document(WindowId id, std::uint64_t document) {
  documents_[id] = Document{document, {}, {}};
  events_.forget(id);
}

// The new document's calls are judged by where it comes from, read here once: a
// same-document navigation cannot change its origin, and whatever the window
// reports as its address later plays no part.
void AppCore::on_document_changed(WindowId id, std::uint64_t document, std::string url) {
  assert_loop_thread();
  end_document(id, document);
  Document& shown = documents_[id];
  shown.token = make_document_token();
  shown.origin = read_origin(std::move(url));
  open_channel(id);
}

// When a channel asked, it is in the document on show or in one that has gone; either
// way the script reaches only the document on show. Should that be one the engine
// has not reported yet, its calls carry a token the core no longer takes, and it is
// given its own once its commit is reported.
void AppCore::open_channel(WindowId id) {
  assert_loop_thread();
  const auto it = documents_.find(id);
  if (it == documents_.end() || it->second.token.empty()) return;
  backend_->open_channel(id, it->second.token, make_open_script(it->second.token));
}

// The page is gone with its process: no call is taken as its any more, and the
// document the window loads next gets a token of its own.
void AppCore::on_web_process_ended(WindowId id, std::uint64_t document, std::string what) {
  assert_loop_thread();
  const auto window = find_id(id);
  diagnostics_.note("web process ended", "[webview] the web process of window `" +
                                             (window ? window->label : "?") + "` ended: " + what);
  end_document(id, document);
}

void AppCore::on_window_closed(WindowId id) {
  assert_loop_thread();
  bool last = false;
  {
    std::lock_guard lock(registry_mutex_);
    const auto it = windows_.find(id);
    if (it == windows_.end()) return;
    labels_.erase(it->second);
    windows_.erase(it);
    last = windows_.empty() && reserved_.empty();
  }
  events_.forget(id);
  documents_.erase(id);
  if (last) backend_->quit(0);
}

}  // namespace platform
