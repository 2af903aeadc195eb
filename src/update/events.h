#pragma once

// The events the desktop update sends to every page, and the sink through which
// the update engine sends them (the application's emitter in the program, a
// recorder in tests). A sink never fails: emitter errors are dropped.

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/app.h"

namespace zorvik::update {

inline constexpr std::string_view EVENT_UPDATE_PROGRESS = "zorvik-update-progress";
inline constexpr std::string_view EVENT_UPDATE_READY = "zorvik-update-ready";

using EventSink = std::function<void(std::string_view event, nlohmann::json payload)>;

// A sink that emits through the application to all pages, ignoring its result.
EventSink app_event_sink(platform::AppHandle app);

}  // namespace zorvik::update
