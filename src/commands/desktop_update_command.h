#pragma once

// Runs pages' desktop_update calls, each on a detached thread of its own that
// answers the call when the update action ends, and bounds how many run at once
// for each window: every page the access table admits may call it, the back
// offices' third-party pages included, and each run holds a thread for as long as
// the update service takes to answer.

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "util/result.h"
#include "util/thread.h"

namespace zorvik::commands {

// The update action itself, handed in by main (the update subsystem's entry).
using DesktopUpdateBody =
    std::function<util::Result<nlohmann::json>(platform::AppHandle app, std::string action)>;

// Reads "action", runs the body and answers the call, all on the calling thread.
// An exception escaping the body or the answer is the caller's to catch.
void run_desktop_update_command(platform::Invocation call, const DesktopUpdateBody& body);

// The answer to a call beyond the bound.
inline constexpr char TOO_MANY_UPDATE_RUNS[] = "同时进行的更新操作过多，请稍后再试";
// The lead-in of the answer to a call whose thread could not be started.
inline constexpr char UPDATE_THREAD_FAILED[] = "无法启动更新任务：";
// The lead-in of the answer to a call whose run ended in an exception.
inline constexpr char UPDATE_TASK_FAILED[] = "更新任务意外中止：";

class DesktopUpdateRuns {
 public:
  // What a run counts against. Each kind has slots of its own, so that "check" and
  // "install" are never turned away because preparations queue for the prepare
  // lock; anything else (an unreadable or unknown action) has its own too.
  enum class Kind { check, prepare, install, other };
  static constexpr std::size_t KINDS = static_cast<std::size_t>(Kind::other) + 1;
  // Slots of each kind for each calling window: one window's calls cannot use up
  // another's. Four leave room for a call and its repeats while a flood holds at
  // most windows x KINDS x RUNS_PER_KIND threads.
  static constexpr std::size_t RUNS_PER_KIND = 4;

  explicit DesktopUpdateRuns(DesktopUpdateBody body,
                             util::ThreadStart thread_start = util::start_thread);

  // Starts the call's run on a detached thread and returns at once. A call beyond
  // its window's slots of its kind is refused at once with TOO_MANY_UPDATE_RUNS; a
  // call that gets no thread is refused with UPDATE_THREAD_FAILED and the cause.
  void start(platform::Invocation&& call);

  // Runs going now, in all windows or in one (for tests and diagnostics).
  std::size_t running() const;
  std::size_t running(std::string_view window, Kind kind) const;

  struct Shared;  // the counts and the body; the runs' threads hold it too

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace zorvik::commands
