#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/app.h"
#include "util/result.h"

namespace zorvik::update {

inline constexpr std::chrono::seconds STARTUP_UPDATE_DELAY{2};

// Body of the start-up update thread: sleeps STARTUP_UPDATE_DELAY, runs one
// prepare_update to its end and discards the result. Its pages hear of it only
// through the progress and ready events. It catches nothing: what escapes it
// reaches the thread's outermost frame, which reports it and ends the thread.
void startup_update_check(platform::AppHandle app);

// The body's two steps, given: the blocking sleep and the one preparation. The
// body above runs them with the thread's own sleep and prepare_update.
struct StartupCheckSteps {
  std::function<void(std::chrono::nanoseconds)> sleep;
  std::function<util::Result<nlohmann::json>()> prepare;
};
void startup_update_check_with(const StartupCheckSteps& steps);

}  // namespace zorvik::update
