#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/app.h"
#include "util/result.h"
#include "util/sleep.h"

namespace zorvik::update {

inline constexpr std::chrono::seconds STARTUP_UPDATE_DELAY{2};

// Body of the start-up update thread: sleeps STARTUP_UPDATE_DELAY (the steady
// clock's sleep), runs one preparation of the program to its end and discards the
// result. Its pages hear of it only through the progress and ready events. It
// catches nothing: what escapes it reaches the thread's outermost frame, which
// reports it and ends the thread.
void startup_update_check(platform::AppHandle app);

// The same body with its sleep and its preparation given.
void run_startup_update_check(const util::Sleep& sleep,
                              const std::function<util::Result<nlohmann::json>()>& prepare);

}  // namespace zorvik::update
