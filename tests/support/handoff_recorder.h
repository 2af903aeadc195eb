#pragma once

// A hand-off environment that records instead of acting, for the tests of the
// install step and of the install action: the order of the steps, each launched
// command and the setup program's file as it would find it at its start. Its exit
// throws Exited in place of ending the process.

#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "update/install/installer_handoff.h"

namespace test {

struct Exited {
  int status;
};

struct HandoffRecorder {
  // "hook", "launch", "exit <status>", "show main", in the order they happened.
  std::vector<std::string> steps;
  std::vector<zorvik::update::InstallerCommand> launched;
  std::string installer_at_launch;
  // When set, the launch fails with this text.
  std::optional<std::string> launch_error;

  // Puts the recording hooks into `env`; the recorder must outlive them.
  void record_into(zorvik::update::HandoffEnvironment& env) {
    env.before_exit = [this] { steps.push_back("hook"); };
    env.launch = [this](const zorvik::update::InstallerCommand& c) -> util::Result<void> {
      steps.push_back("launch");
      launched.push_back(c);
      installer_at_launch = test_support::read_file(c.program);
      if (launch_error) return util::err(*launch_error);
      return util::Ok{};
    };
    env.exit = [this](int status) {
      steps.push_back("exit " + std::to_string(status));
      throw Exited{status};
    };
    env.after_failed_launch = [this] { steps.push_back("show main"); };
  }
};

}  // namespace test
