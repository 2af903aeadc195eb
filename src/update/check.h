#pragma once

// The "check" action, and the first step every action shares: ask the run's source
// which release is offered.

#include <nlohmann/json.hpp>
#include <optional>

#include "update/source/update_source.h"
#include "update/update_state.h"
#include "util/result.h"

namespace zorvik::update {

// The offered release, or none. Failures: the source's build failure text
// unchanged, or "检查更新失败：<cause>".
util::Result<std::optional<OfferedUpdate>> offered_update(const BuiltSource& source);

// The copy of the prepared record is taken before the source is asked, so `ready`
// reflects the state at the call's start. Never takes prepare_lock.
util::Result<nlohmann::json> check_update(const BuiltSource& source, const UpdateState& state);

}  // namespace zorvik::update
