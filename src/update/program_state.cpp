#include "update/program_state.h"

#include <stdexcept>

namespace zorvik::update {

UpdateState& update_state(const platform::AppHandle& app) {
  auto* program = dynamic_cast<ProgramState*>(&app.state());
  if (program == nullptr) {
    throw std::logic_error("state() called before manage() for zorvik_desktop::UpdateState");
  }
  return program->update;
}

}  // namespace zorvik::update
