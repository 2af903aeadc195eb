#pragma once

// The desktop update's one piece of process state: at most one prepared
// (downloaded and verified) package, and the lock that serialises preparations.
// The record lives in memory only. `prepared` is held only to copy, take or
// replace the record, never across I/O and never while waiting for prepare_lock;
// where both are held, prepare_lock was taken first.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "update/prepare_lock.h"
#include "update/source/update_source.h"

namespace zorvik::update {

struct PreparedUpdate {
  std::string version;  // exactly as the update check reported it
  std::string notes;    // "" when the release has none
  PackageBytes bytes;   // the whole verified package
};

class UpdateState {
 public:
  UpdateState() = default;
  UpdateState(const UpdateState&) = delete;
  UpdateState& operator=(const UpdateState&) = delete;

  // A copy of the stored record (sharing its bytes), or nothing. Changes nothing.
  std::optional<PreparedUpdate> snapshot() const;
  // Moves the record out and leaves the slot empty (the install action).
  std::optional<PreparedUpdate> take();
  // Replaces whatever the slot holds (a successful preparation, holding prepare_lock).
  void store(PreparedUpdate record);

  PrepareLock& prepare_lock() { return prepare_lock_; }

 private:
  mutable std::mutex prepared_mutex_;
  std::optional<PreparedUpdate> prepared_;
  PrepareLock prepare_lock_;
};

}  // namespace zorvik::update
