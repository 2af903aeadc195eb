#pragma once

// The page-facing entry of the desktop updater: one action per call
// ("check", "prepare" or "install"), answered with a status object.

#include <nlohmann/json.hpp>
#include <string>

#include "platform/app.h"
#include "util/result.h"

namespace zorvik::update {

// Runs the action to its end on the calling thread (callers put it on its own
// thread). Errors are the display texts the page receives.
util::Result<nlohmann::json> desktop_update(platform::AppHandle app, std::string action);

}  // namespace zorvik::update
