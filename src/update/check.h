#pragma once

// The "check" action: is a release offered, and is its package already prepared?

#include <functional>
#include <nlohmann/json.hpp>

#include "update/source/http_source.h"
#include "update/update_state.h"
#include "util/result.h"

namespace zorvik::update {

// The copy of the prepared record is taken before the updater is built, so `ready`
// reflects the state at the call's start. Never takes prepare_lock.
util::Result<nlohmann::json> check_update_with(
    const UpdateState& state, const std::function<util::Result<Updater>()>& make_updater);

}  // namespace zorvik::update
