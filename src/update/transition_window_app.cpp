/*
 * Opens the transition window for a running application by taking the system environment, pointing
 * its resource lookup at the app handle and delegating to the environment-based overload.
 */
#include "platform/app.h"
#include "update/install/transition_window.h"

namespace zorvik::update {

util::Result<void> launch_update_transition_window(const platform::AppHandle& app,
                                                   std::string_view version) {
  TransitionEnvironment env = TransitionEnvironment::system();
  env.resource_dir = [app] { return app.resource_dir(); };
  return launch_update_transition_window(env, version);
}

}  // namespace zorvik::update
