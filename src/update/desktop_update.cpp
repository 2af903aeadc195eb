/*
 * Checks the action word, then routes it to the check, prepare or install engine with the same
 * update state and source, so a package stored by one call can be used by a later one.
 */
#include "update/desktop_update.h"

#include "update/check.h"
#include "update/install.h"
#include "update/prepare.h"
#include "update/program_state.h"

namespace zorvik::update {

util::Result<nlohmann::json> desktop_update(platform::AppHandle app, std::string action) {
  // Exact byte comparison: no trimming, no case folding.
  if (action != "check" && action != "prepare" && action != "install") {
    return util::err("未知的更新动作：" + action);
  }
  UpdateState& state = update_state(app);
  const ProgramUpdater& updater = program_updater(app);
  if (action == "check") return check_update(updater.source, state);
  if (action == "prepare") {
    return prepare_update(updater.source, state, app_event_sink(app), util::start_thread);
  }
  // Only "install" can reach this point; a new action needs its own branch above.
  return install_update(updater.source, state,
                        program_install_environment(app, updater.settings.install_mode));
}

}  // namespace zorvik::update
