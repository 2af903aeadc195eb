#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "shell/main_window.h"
#include "shell_fixture.h"
#include "update/startup_check.h"

namespace {

TEST(StartupUpdateThread, AFailureInThePreparationReachesTheThreadsOneReport) {
  // Without the program's state the preparation cannot find UpdateState and throws
  // (after the start-up delay). Only the thread's outermost frame may report it.
  platform::fake::Harness harness(platform::Builder{}, shell_test::test_context());
  testing::internal::CaptureStderr();
  std::thread thread(
      zorvik::shell::update_check_thread, harness.app(),
      std::function<void(platform::AppHandle)>(zorvik::update::startup_update_check));
  thread.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "fatal error on thread '<unnamed>':\n"
            "state() called before manage() for zorvik_desktop::UpdateState\n");
}

}  // namespace
