#pragma once

#include <chrono>

#include "platform/app.h"

namespace zorvik::update {

inline constexpr std::chrono::seconds STARTUP_UPDATE_DELAY{2};

// Body of the start-up update thread: sleeps STARTUP_UPDATE_DELAY, runs one
// prepare_update to its end and discards the result. Its pages hear of it only
// through the progress and ready events. It catches nothing: what escapes it
// reaches the thread's outermost frame, which reports it and ends the thread.
void startup_update_check(platform::AppHandle app);

}  // namespace zorvik::update
