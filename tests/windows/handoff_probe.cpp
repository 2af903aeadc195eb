// A program that hands one package to its setup program through the real path, as
// the client does: read from ZORVIK_PROBE_PACKAGE, with the version and install mode
// of ZORVIK_PROBE_VERSION and ZORVIK_PROBE_MODE, and its own arguments passed on.
// Ends with status 0 once the setup program has started; else prints the error and
// ends with 1.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "update/install/install_os.h"
#include "update/install/installer_handoff.h"

int main() {
  using namespace zorvik::update;
  const auto package_path = os::environment_variable("ZORVIK_PROBE_PACKAGE");
  const auto version = os::environment_variable("ZORVIK_PROBE_VERSION");
  const auto mode = parse_install_mode(os::environment_variable("ZORVIK_PROBE_MODE").value_or(""));
  if (!package_path || !version || !mode) {
    std::fputs("ZORVIK_PROBE_PACKAGE, ZORVIK_PROBE_VERSION and ZORVIK_PROBE_MODE are needed\n",
               stderr);
    return 2;
  }
  std::ifstream in(*package_path, std::ios::binary);
  const std::vector<std::uint8_t> package{std::istreambuf_iterator<char>(in), {}};

  InstallerSettings settings;
  settings.version = *version;
  settings.install_mode = *mode;
  settings.process_args = os::process_arguments();
  const std::string error = hand_off_installer(settings, package, system_handoff_environment());
  std::fprintf(stderr, "%s\n", error.c_str());
  return 1;
}
