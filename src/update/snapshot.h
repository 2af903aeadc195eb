#pragma once

#include <optional>

#include "update/update_state.h"

namespace zorvik::update {

// The caller's own copy of the prepared record's version and notes (the package
// bytes are shared, not copied), or nothing when no package is prepared. Takes
// `prepared` for the copy alone.
std::optional<PreparedUpdate> pending_update_snapshot(const UpdateState& state);

}  // namespace zorvik::update
