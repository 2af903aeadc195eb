#include "commands/desktop_update_command.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "util/command_args.h"

namespace zorvik::commands {

namespace {

constexpr std::string_view COMMAND = "desktop_update";
constexpr std::string_view ACTION_KEY = "action";
constexpr std::string_view CHECK = "check";

void report_escaped(const char* what) {
  std::fprintf(stderr, "desktop_update task failed: %s\n", what);
  std::fflush(stderr);
}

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
  Shared(DesktopUpdateBody update, ThreadStart start)
      : body(std::move(update)), thread_start(std::move(start)) {}

  const DesktopUpdateBody body;
  const ThreadStart thread_start;
  mutable std::mutex mutex;
  std::size_t checks = 0;
  std::size_t others = 0;

  std::size_t& count(bool check) { return check ? checks : others; }
};

namespace {

// One taken slot; given back once, when the run ends however it ends.
class Slot {
 public:
  Slot(std::shared_ptr<DesktopUpdateRuns::Shared> shared, bool check)
      : shared_(std::move(shared)), check_(check) {}
  Slot(Slot&& other) noexcept : shared_(std::move(other.shared_)), check_(other.check_) {}
  Slot& operator=(Slot&&) = delete;
  ~Slot() { reset(); }
  void reset() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      --shared_->count(check_);
    }
    shared_.reset();
  }

 private:
  std::shared_ptr<DesktopUpdateRuns::Shared> shared_;
  bool check_;
};

struct Run {
  platform::Invocation call;
  Slot slot;
};

}  // namespace

void DesktopUpdateRuns::start_detached(std::function<void()> run) {
  std::thread(std::move(run)).detach();
}

DesktopUpdateRuns::DesktopUpdateRuns(DesktopUpdateBody body, ThreadStart thread_start)
    : shared_(std::make_shared<Shared>(std::move(body), std::move(thread_start))) {}

std::size_t DesktopUpdateRuns::running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->checks + shared_->others;
}

void DesktopUpdateRuns::start(platform::Invocation&& call) {
  // Only the kind is read here; the run reads the argument again and answers a
  // bad one itself, so a call is answered the same way whatever its slot.
  const auto action = util::read_string_arg(call.message.args, COMMAND, ACTION_KEY);
  const bool check = action && action.value() == CHECK;
  {
    std::lock_guard lock(shared_->mutex);
    std::size_t& running = shared_->count(check);
    if (running >= (check ? MAX_CHECKS : MAX_OTHERS)) {
      call.responder->reject(nlohmann::json(TOO_MANY_UPDATE_RUNS));
      return;
    }
    ++running;
  }
  const auto responder = call.responder;
  // Shared, since std::function copies: whichever copy runs takes the call.
  auto run = std::make_shared<Run>(Run{std::move(call), Slot(shared_, check)});
  try {
    shared_->thread_start([run, shared = shared_]() noexcept {
      try {
        run_desktop_update_command(std::move(run->call), shared->body);
      } catch (const std::exception& e) {
        report_escaped(e.what());
      } catch (...) {
        report_escaped("unknown exception");
      }
      run->slot.reset();
    });
  } catch (const std::system_error& e) {
    // No thread: the run is released here, slot included, and the call answered.
    run->slot.reset();
    responder->reject(nlohmann::json(std::string(UPDATE_THREAD_FAILED) + e.what()));
  }
}

}  // namespace zorvik::commands
