/*
 * Each access to the prepared record happens under one mutex, so two concurrent takes cannot both
 * receive it.
 */
#include "update/update_state.h"

#include <utility>

namespace zorvik::update {

std::optional<PreparedUpdate> UpdateState::snapshot() const {
  std::lock_guard lock(prepared_mutex_);
  return prepared_;
}

std::optional<PreparedUpdate> UpdateState::take() {
  std::lock_guard lock(prepared_mutex_);
  // Moving alone would leave the optional engaged with a moved-from record; the exchange also
  // empties the slot.
  return std::exchange(prepared_, std::nullopt);
}

void UpdateState::store(PreparedUpdate record) {
  std::optional<PreparedUpdate> old;
  {
    std::lock_guard lock(prepared_mutex_);
    old = std::exchange(prepared_, std::move(record));
  }
  // `old` (normally empty) is released here, outside the lock.
}

}  // namespace zorvik::update
