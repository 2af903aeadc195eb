/*
 * Passes the request straight to the update state's own snapshot().
 */
#include "update/snapshot.h"

namespace zorvik::update {

std::optional<PreparedUpdate> pending_update_snapshot(const UpdateState& state) {
  return state.snapshot();
}

}  // namespace zorvik::update
