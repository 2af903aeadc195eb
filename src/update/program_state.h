#pragma once

// The program's state object, held by the application object as a plain member
// and reached from any copy of the application handle.

#include "platform/app.h"
#include "update/update_state.h"

namespace zorvik::update {

struct ProgramState final : platform::AppState {
  UpdateState update;
};

// The application's one UpdateState. Throws std::logic_error with
// "state() called before manage() for zorvik_desktop::UpdateState" when the
// application was built without a ProgramState (a program error).
UpdateState& update_state(const platform::AppHandle& app);

}  // namespace zorvik::update
