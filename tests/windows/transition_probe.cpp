// A program that starts the transition window from the folder it runs in, as the
// client does, for the version in ZORVIK_PROBE_VERSION. Ends with 0 once the script
// host has started; else prints the failure and ends with 1.

#include <cstdio>

#include "update/install/install_os.h"
#include "update/install/transition_window.h"

int main() {
  using namespace zorvik::update;
  const auto version = os::environment_variable("ZORVIK_PROBE_VERSION");
  if (!version) {
    std::fputs("ZORVIK_PROBE_VERSION is needed\n", stderr);
    return 2;
  }
  const auto started = launch_update_transition_window(TransitionEnvironment::system(), *version);
  if (started) return 0;
  std::fprintf(stderr, "%s\n", started.error().c_str());
  return 1;
}
