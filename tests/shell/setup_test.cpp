#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/desktop_info.h"
#include "shell/main_window.h"
#include "shell_fixture.h"
#include "step_sleeper.h"
#include "support/wait.h"

namespace {

using platform::fake::Harness;

// Collects the bodies the hook hands to the thread starter, without running them.
struct HeldBodies {
  std::vector<std::function<void()>> bodies;
  zorvik::shell::DetachedSpawner spawner() {
    return [this](std::function<void()> body) -> util::Result<void> {
      bodies.push_back(std::move(body));
      return {};
    };
  }
};

platform::Builder builder_with(std::string start_url, zorvik::shell::SetupSeams seams) {
  platform::Builder builder;
  builder.setup(zorvik::shell::make_setup_hook(std::move(start_url), std::move(seams)));
  return builder;
}

TEST(SetupHook, BuildsTheHiddenLoginSizedMainWindowWithTheDesktopScript) {
  HeldBodies held;
  zorvik::shell::SetupSeams seams;
  seams.spawn = held.spawner();
  seams.update_check = [](platform::AppHandle) {};
  Harness harness(builder_with(shell_test::TEST_START_URL, seams), shell_test::test_context());
  harness.drain();

  const auto window = harness.window("main");
  ASSERT_TRUE(window.has_value());
  const platform::WindowOptions& options = window->options;
  EXPECT_EQ(options.label, "main");
  EXPECT_EQ(options.url, "https://127.0.0.1:47443/workspace");
  EXPECT_EQ(options.title, std::optional<std::string>("Zorvik · 登录"));
  ASSERT_TRUE(options.inner_size.has_value());
  EXPECT_EQ(options.inner_size->width, 880.0);
  EXPECT_EQ(options.inner_size->height, 660.0);
  EXPECT_FALSE(options.resizable);
  EXPECT_FALSE(options.visible);
  EXPECT_TRUE(options.centred);
  ASSERT_EQ(options.init_scripts.size(), 1u);
  EXPECT_EQ(options.init_scripts[0].source, zorvik::shell::desktop_info_script());
  EXPECT_TRUE(options.init_scripts[0].main_frame_only);
  EXPECT_FALSE(window->visible);

  // The creation is the only window operation of the hook.
  const auto ops = harness.ops();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, "create");
  EXPECT_EQ(ops[0].label, "main");
}

TEST(SetupHook, StartsTheUpdateThreadBeforeTheWatcher) {
  HeldBodies held;
  std::vector<std::string> ran;
  shell_test::StepSleeper sleeper;
  zorvik::shell::SetupSeams seams;
  seams.spawn = held.spawner();
  seams.update_check = [&](platform::AppHandle app) {
    ran.push_back(app.webview_by_label("main") ? "update with app" : "update without app");
  };
  seams.sleep = sleeper.sleeper();
  std::optional<Harness> harness;
  harness.emplace(builder_with(shell_test::TEST_START_URL, seams), shell_test::test_context());
  harness->drain();
  ASSERT_EQ(held.bodies.size(), 2u);

  held.bodies[0]();
  EXPECT_EQ(ran, std::vector<std::string>{"update with app"});

  // The second body is the watcher: it polls the main window.
  std::thread watcher(held.bodies[1]);
  harness->set_url("main", "https://127.0.0.1:47443/login");
  ASSERT_TRUE(sleeper.step());
  harness->drain();
  EXPECT_TRUE(harness->window("main")->visible);
  EXPECT_EQ(harness->window("main")->title, "Zorvik · 登录");
  sleeper.stop();
  watcher.join();
  EXPECT_EQ(ran.size(), 1u);
}

TEST(SetupHook, ExceptionsLeavingTheUpdateCheckEndOnlyItsThread) {
  HeldBodies held;
  zorvik::shell::SetupSeams seams;
  seams.spawn = held.spawner();
  seams.update_check = [](platform::AppHandle) { throw std::runtime_error("update exploded"); };
  Harness harness(builder_with(shell_test::TEST_START_URL, seams), shell_test::test_context());
  harness.drain();
  ASSERT_EQ(held.bodies.size(), 2u);
  testing::internal::CaptureStderr();
  std::thread update(held.bodies[0]);
  update.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "fatal error on thread '<unnamed>':\nupdate exploded\n");
}

TEST(SetupHook, WindowBuildErrorIsReturnedUnchangedAndNoThreadStarts) {
  // A harness without the program's hook, so the test decides when the hook runs.
  Harness harness(platform::Builder{}, shell_test::test_context());
  HeldBodies held;
  zorvik::shell::SetupSeams seams;
  seams.spawn = held.spawner();
  seams.update_check = [](platform::AppHandle) {};
  harness.fail_next_build("no web view runtime");
  util::Result<void> result =
      zorvik::shell::setup_main_window(harness.app(), shell_test::TEST_START_URL, seams);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no web view runtime");
  EXPECT_TRUE(held.bodies.empty());
  EXPECT_FALSE(harness.window("main").has_value());
}

// --- failures that end the process ------------------------------------------

class SetupDeath : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Runs the hook in a child and keeps the child alive until the hook has ended it.
  static void run_hook(std::string start_url, zorvik::shell::SetupSeams seams) {
    Harness harness(builder_with(std::move(start_url), std::move(seams)),
                    shell_test::test_context());
    harness.drain();
    // A hook that fails ends the process before the loop could end by itself.
    (void)harness.wait_exit(test_support::HANG_LIMIT);
    std::fputs("the hook returned\n", stderr);
    std::_Exit(0);
  }

  static zorvik::shell::SetupSeams loud_seams() {
    zorvik::shell::SetupSeams seams;
    seams.spawn = [](std::function<void()>) -> util::Result<void> {
      std::fputs("thread started\n", stderr);
      return {};
    };
    seams.update_check = [](platform::AppHandle) {};
    return seams;
  }
};

TEST_F(SetupDeath, UnparsableStartUrl) {
  EXPECT_EXIT(run_hook("zorvik/workspace", loud_seams()), testing::ExitedWithCode(101),
              "^fatal error on thread 'main':\n无效的起始地址: RelativeUrlWithoutBase\n$");
  EXPECT_EXIT(run_hook("https://h:70000/workspace", loud_seams()), testing::ExitedWithCode(101),
              "^fatal error on thread 'main':\n无效的起始地址: InvalidPort\n$");
}

TEST_F(SetupDeath, UpdateThreadThatCannotStartStopsBeforeTheWatcher) {
  auto seams = loud_seams();
  seams.spawn = [](std::function<void()>) -> util::Result<void> {
    return util::err("Resource temporarily unavailable (os error 11)");
  };
  EXPECT_EXIT(run_hook(shell_test::TEST_START_URL, seams), testing::ExitedWithCode(101),
              "^fatal error on thread 'main':\nfailed to spawn thread: Resource temporarily "
              "unavailable \\(os error 11\\)\n$");
}

TEST_F(SetupDeath, WatcherThreadThatCannotStart) {
  auto seams = loud_seams();
  seams.spawn = [calls = 0](std::function<void()>) mutable -> util::Result<void> {
    if (calls++ == 0) {
      std::fputs("thread started\n", stderr);
      return {};
    }
    return util::err("Cannot allocate memory (os error 12)");
  };
  EXPECT_EXIT(run_hook(shell_test::TEST_START_URL, seams), testing::ExitedWithCode(101),
              "^thread started\nfatal error on thread 'main':\nfailed to spawn thread: Cannot "
              "allocate memory \\(os error 12\\)\n$");
}

}  // namespace
