#include "commands/desktop_update_command.h"

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "util/command_args.h"

namespace zorvik::commands {

namespace {

constexpr std::string_view COMMAND = "desktop_update";
constexpr std::string_view ACTION_KEY = "action";

}  // namespace

void run_desktop_update_command(platform::Invocation call, const DesktopUpdateBody& body) {
  // Only the answer side is kept: the request, and with it every handle on the
  // application, is let go before the body runs, and the body's own handle with it.
  const auto responder = std::move(call.responder);
  auto action = util::read_string_arg(call.message.args, COMMAND, ACTION_KEY);
  platform::AppHandle app = std::move(call.app);
  { [[maybe_unused]] const platform::Invocation released = std::move(call); }
  if (!action) {
    app = platform::AppHandle{};
    responder->reject(nlohmann::json(std::move(action).error()));
    return;
  }

  auto outcome = body(std::move(app), std::move(action).value());
  if (!outcome) {
    responder->reject(nlohmann::json(std::move(outcome).error()));
    return;
  }
  // The writer cannot fail on what the update actions build, but a text holding
  // invalid UTF-8 would make it throw later, where the page could no longer be told.
  try {
    (void)outcome->dump();
  } catch (const nlohmann::json::exception& e) {
    responder->reject(nlohmann::json(std::string("JSON error: ") + e.what()));
    return;
  }
  responder->resolve(std::move(outcome).value());
}

struct DesktopUpdateRuns::Shared {
  Shared(DesktopUpdateBody update, util::ThreadStart start)
      : body(std::move(update)), thread_start(std::move(start)) {}

  using Counts = std::array<std::size_t, KINDS>;

  const DesktopUpdateBody body;
  const util::ThreadStart thread_start;
  mutable std::mutex mutex;
  // Windows with runs going; a window's entry goes with its last run, so the map
  // never holds more than the windows that have runs.
  std::map<std::string, Counts, std::less<>> windows;
};

namespace {

using Kind = DesktopUpdateRuns::Kind;

Kind kind_of(const platform::ArgsBody& args) {
  const auto action = util::read_string_arg(args, COMMAND, ACTION_KEY);
  if (!action) return Kind::other;
  if (action.value() == "check") return Kind::check;
  if (action.value() == "prepare") return Kind::prepare;
  if (action.value() == "install") return Kind::install;
  return Kind::other;
}

// One taken slot; given back once, when the run ends however it ends.
class Slot {
 public:
  Slot(std::shared_ptr<DesktopUpdateRuns::Shared> shared, std::string window, Kind kind)
      : shared_(std::move(shared)), window_(std::move(window)), kind_(kind) {}
  Slot(Slot&& other) noexcept
      : shared_(std::move(other.shared_)), window_(std::move(other.window_)), kind_(other.kind_) {}
  Slot& operator=(Slot&&) = delete;
  ~Slot() { reset(); }
  void reset() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      const auto it = shared_->windows.find(window_);
      --it->second[static_cast<std::size_t>(kind_)];
      if (std::all_of(it->second.begin(), it->second.end(), [](std::size_t n) { return n == 0; }))
        shared_->windows.erase(it);
    }
    shared_.reset();
  }

 private:
  std::shared_ptr<DesktopUpdateRuns::Shared> shared_;
  std::string window_;
  Kind kind_;
};

struct Run {
  platform::Invocation call;
  Slot slot;
};

// The run's thread: its outermost frame, where whatever escapes the run still
// answers the call.
void run_on_thread(Run& run, const DesktopUpdateBody& body) noexcept {
  const auto responder = run.call.responder;
  try {
    run_desktop_update_command(std::move(run.call), body);
  } catch (const std::exception& e) {
    responder->reject(nlohmann::json(std::string(UPDATE_TASK_FAILED) + e.what()));
  } catch (...) {
    responder->reject(nlohmann::json(std::string(UPDATE_TASK_FAILED) + "unknown exception"));
  }
  run.slot.reset();
}

}  // namespace

DesktopUpdateRuns::DesktopUpdateRuns(DesktopUpdateBody body, util::ThreadStart thread_start)
    : shared_(std::make_shared<Shared>(std::move(body), std::move(thread_start))) {}

std::size_t DesktopUpdateRuns::running() const {
  std::lock_guard lock(shared_->mutex);
  std::size_t total = 0;
  for (const auto& [window, counts] : shared_->windows)
    for (const std::size_t n : counts) total += n;
  return total;
}

std::size_t DesktopUpdateRuns::running(std::string_view window, Kind kind) const {
  std::lock_guard lock(shared_->mutex);
  const auto it = shared_->windows.find(window);
  return it == shared_->windows.end() ? 0 : it->second[static_cast<std::size_t>(kind)];
}

void DesktopUpdateRuns::start(platform::Invocation&& call) {
  // Only the kind is read here; the run reads the argument again and answers a
  // bad one itself, so a call is answered the same way whatever its slot.
  const Kind kind = kind_of(call.message.args);
  std::string window = call.message.window_label;
  {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->windows.find(window);
    if (it == shared_->windows.end()) it = shared_->windows.emplace(window, Shared::Counts{}).first;
    std::size_t& running = it->second[static_cast<std::size_t>(kind)];
    if (running >= RUNS_PER_KIND) {
      call.responder->reject(nlohmann::json(TOO_MANY_UPDATE_RUNS));
      return;
    }
    ++running;
  }
  const auto responder = call.responder;
  // Shared, since std::function copies: whichever copy runs takes the call.
  Slot slot(shared_, std::move(window), kind);
  auto run = std::make_shared<Run>(Run{std::move(call), std::move(slot)});
  auto started = util::start_detached(
      shared_->thread_start, [run, shared = shared_] { run_on_thread(*run, shared->body); },
      util::ThreadOptions{.name = std::string(COMMAND)});
  if (!started) {
    // The body was released unrun; the slot goes back before the call is answered.
    run->slot.reset();
    responder->reject(nlohmann::json(std::string(UPDATE_THREAD_FAILED) + started.error()));
  }
}

}  // namespace zorvik::commands
