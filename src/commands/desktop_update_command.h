#pragma once

// Runs pages' desktop_update calls, each on a detached thread of its own that
// answers the call when the update action ends, and bounds how many run at once:
// every page the access table admits may call it, the back offices' third-party
// pages included, and each run holds a thread for as long as the update service
// takes to answer.

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/app.h"
#include "util/result.h"

namespace zorvik::commands {

// The update action itself, handed in by main (the update subsystem's entry).
using DesktopUpdateBody =
    std::function<util::Result<nlohmann::json>(platform::AppHandle app, std::string action)>;

// Reads "action", runs the body and answers the call, all on the calling thread.
void run_desktop_update_command(platform::Invocation call, const DesktopUpdateBody& body);

// The answer to a call beyond the bound.
inline constexpr char TOO_MANY_UPDATE_RUNS[] = "同时进行的更新操作过多，请稍后再试";
// The lead-in of the answer to a call whose thread could not be started.
inline constexpr char UPDATE_THREAD_FAILED[] = "无法启动更新任务：";

class DesktopUpdateRuns {
 public:
  // "check" runs have slots of their own, so that a check never waits for, nor is
  // turned away because of, preparations queued for the prepare lock. Four of each
  // leave room for everything a page does at once (a check, a preparation, an
  // install, a repeat) while a flood of calls holds at most eight threads.
  static constexpr std::size_t MAX_CHECKS = 4;
  static constexpr std::size_t MAX_OTHERS = 4;

  // Starts `run` on a detached thread of its own; throws std::system_error when no
  // thread can be had.
  using ThreadStart = std::function<void(std::function<void()> run)>;
  static void start_detached(std::function<void()> run);

  explicit DesktopUpdateRuns(DesktopUpdateBody body, ThreadStart thread_start = start_detached);

  // Starts the call's run and returns at once. A call beyond the bound of its kind
  // is refused at once with TOO_MANY_UPDATE_RUNS; a call whose thread cannot be
  // started is refused with UPDATE_THREAD_FAILED and the cause.
  void start(platform::Invocation&& call);

  // Runs going now (for tests and diagnostics).
  std::size_t running() const;

  struct Shared;  // the counts and the body; the runs' threads hold it too

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace zorvik::commands
