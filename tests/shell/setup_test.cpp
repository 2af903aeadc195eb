/*
 * Runs the setup hook against a fake platform and checks the window it creates, the two threads it
 * starts after that, and how it ends when a step fails. Building a Harness runs the installed
 * hook, with its outside steps replaced through SetupSeams. FakeThreadStart decides whether a
 * requested thread runs, is held or is refused; held bodies are taken out and run by the test.
 * Failures that end the process run in a child, where exit status and standard error tell how far
 * the hook got.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/desktop_info.h"
#include "shell/main_window.h"
#include "shell_fixture.h"
#include "support/fake_thread_start.h"
#include "support/stepped_sleep.h"
#include "support/wait.h"
#include "util/os_error.h"

namespace {

using platform::fake::Harness;
using test_support::FakeThreadStart;
using test_support::ThreadAnswer;

platform::Builder builder_with(std::string start_url, zorvik::shell::SetupSeams seams) {
  platform::Builder builder;
  builder.setup(zorvik::shell::make_setup_hook(std::move(start_url), std::move(seams)));
  return builder;
}

// The hook's threads held unrun, for the test to run.
zorvik::shell::SetupSeams held_seams(FakeThreadStart& threads) {
  zorvik::shell::SetupSeams seams;
  seams.start_thread = threads.start();
  seams.update_check = [](platform::AppHandle) {};
  return seams;
}

TEST(SetupHook, BuildsTheHiddenLoginSizedMainWindowWithTheDesktopScript) {
  // The one hold answer serves both thread requests, so neither the update check nor the watcher
  // can touch the window, and what is read here is the hook's own work.
  FakeThreadStart threads{{ThreadAnswer::hold}};
  Harness harness(builder_with(shell_test::TEST_START_URL, held_seams(threads)),
                  shell_test::test_context());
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
  // options.visible is the request and window->visible the state after draining; both have to be
  // false, since showing the window is the watcher's work.
  EXPECT_FALSE(window->visible);

  // The creation is the only window operation of the hook.
  const auto ops = harness.ops();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, "create");
  EXPECT_EQ(ops[0].label, "main");
}

TEST(SetupHook, StartsTheUpdateThreadBeforeTheWatcher) {
  FakeThreadStart threads{{ThreadAnswer::hold}};
  test_support::SteppedSleep sleep;
  // What the bodies did, in order, whichever thread they ran on.
  std::mutex mutex;
  std::vector<std::string> ran;
  test_support::Signal noted;
  // Unlocks before notifying, so that the test woken by the signal can take the mutex at once. The
  // entry is stored before the count rises, so after wait_for_count(1) ran is not empty.
  const auto note = [&](std::string what) {
    {
      std::lock_guard lock(mutex);
      ran.push_back(std::move(what));
    }
    noted.notify();
  };
  zorvik::shell::SetupSeams seams = held_seams(threads);
  seams.update_check = [&](platform::AppHandle app) {
    note(app.webview_by_label("main") ? "update with app" : "update without app");
  };
  seams.sleep = [&, stepped = sleep.sleep()](std::chrono::nanoseconds duration) {
    note("watcher sleeps");
    stepped(duration);
  };
  std::optional<Harness> harness;
  harness.emplace(builder_with(shell_test::TEST_START_URL, seams), shell_test::test_context());
  harness->drain();
  std::vector<std::function<void()>> bodies = threads.take_held();
  ASSERT_EQ(bodies.size(), 2u);

  // Each on a thread of its own, so that a watcher in first place cannot hold the test.
  std::thread first(bodies[0]);
  ASSERT_TRUE(noted.wait_for_count(1));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, std::vector<std::string>{"update with app"});
  }

  // The second body is the watcher: it polls the main window.
  std::thread second(bodies[1]);
  harness->set_url("main", "https://127.0.0.1:47443/login");
  // The watcher sleeps before it looks, so the address set above is the one its first pass reads.
  // step() returns when the watcher is asleep again: first note, a pass that shows the window,
  // second note.
  ASSERT_TRUE(sleep.step());
  harness->drain();
  EXPECT_TRUE(harness->window("main")->visible);
  EXPECT_EQ(harness->window("main")->title, "Zorvik · 登录");
  // Without the stop the watcher would stay in its second sleep and the join would hang. After
  // both joins no thread writes to ran, so it is compared without the mutex.
  sleep.stop();
  first.join();
  second.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"update with app", "watcher sleeps", "watcher sleeps"}));
}

// The hook asks for the standard stack by name: a thread whose starter names no
// size gets the process's default, which follows the limits it was started with.
TEST(SetupHook, ThreadsGetTwoMiBOfStackWhateverTheProcessDefault) {
  for (const std::size_t process_default : shell_test::PROCESS_DEFAULT_STACKS) {
    SCOPED_TRACE(process_default);
    const shell_test::ProcessDefaultStack scoped(process_default);
    FakeThreadStart threads;
    std::promise<std::size_t> update_stack;
    std::promise<std::size_t> watcher_stack;
    zorvik::shell::SetupSeams seams;
    seams.start_thread = threads.start();
    seams.update_check = [&](platform::AppHandle) {
      update_stack.set_value(shell_test::own_stack_size());
    };
    seams.sleep = [&](std::chrono::nanoseconds) {
      watcher_stack.set_value(shell_test::own_stack_size());
      // Ends the watcher in its first sleep. A second call would set the promise again, which
      // throws std::future_error.
      throw test_support::SleepStopped{};
    };
    testing::internal::CaptureStderr();
    {
      Harness harness(builder_with(shell_test::TEST_START_URL, seams), shell_test::test_context());
      // Both threads must be done before the captured text is read and before the harness goes out
      // of scope.
      ASSERT_TRUE(threads.wait_ended(2));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fatal error on thread '<unnamed>':\nthe test stopped the sleep\n");
    // For 2 MiB asked the check accepts 2 to 8 MiB, which rules out the defaults of 1 and 16 MiB
    // but not that of 4. The recorded options below close this gap with an exact size.
    EXPECT_TRUE(shell_test::stack_as_asked(update_stack.get_future().get(), 2 * shell_test::MiB));
    EXPECT_TRUE(shell_test::stack_as_asked(watcher_stack.get_future().get(), 2 * shell_test::MiB));
    const auto asked = threads.asked();
    ASSERT_EQ(asked.size(), 2u);
    for (const util::ThreadOptions& options : asked) {
      EXPECT_EQ(options.stack_size, zorvik::shell::STANDARD_THREAD_STACK_SIZE);
      EXPECT_EQ(options.name, "");
    }
  }
}

TEST(SetupHook, ExceptionsLeavingTheUpdateCheckEndOnlyItsThread) {
  FakeThreadStart threads{{ThreadAnswer::hold}};
  zorvik::shell::SetupSeams seams = held_seams(threads);
  seams.update_check = [](platform::AppHandle) { throw std::runtime_error("update exploded"); };
  Harness harness(builder_with(shell_test::TEST_START_URL, seams), shell_test::test_context());
  harness.drain();
  std::vector<std::function<void()>> bodies = threads.take_held();
  ASSERT_EQ(bodies.size(), 2u);
  // The body has to catch the exception itself: one that left a std::thread would call
  // std::terminate and take the test process with it. The watcher's body stays unrun, so the
  // report is the update thread's.
  testing::internal::CaptureStderr();
  std::thread update(bodies[0]);
  update.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "fatal error on thread '<unnamed>':\nupdate exploded\n");
}

TEST(SetupHook, WindowBuildErrorIsReturnedUnchangedAndNoThreadStarts) {
  // A harness without the program's hook, so the test decides when the hook runs.
  Harness harness(platform::Builder{}, shell_test::test_context());
  FakeThreadStart threads{{ThreadAnswer::hold}};
  // Set before the hook runs so that the refusal meets its window. The error comes back as a
  // Result, and the empty threads.asked() shows that the window is built before a thread is asked
  // for.
  harness.fail_next_build("no web view runtime");
  util::Result<void> result = zorvik::shell::setup_main_window(
      harness.app(), shell_test::TEST_START_URL, held_seams(threads));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no web view runtime");
  EXPECT_TRUE(threads.asked().empty());
  EXPECT_FALSE(harness.window("main").has_value());
}

// --- failures that end the process ------------------------------------------

class SetupDeath : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary again for the child. A plain fork copies the calling
  // thread alone and could leave locks held by threads that do not exist there.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Runs the hook in a child and keeps the child alive until the hook has ended it.
  // Every thread that the start gives is announced on standard error.
  static void run_hook(std::string start_url, std::vector<ThreadAnswer> answers,
                       std::string refusal = util::os_error_text(EAGAIN)) {
    FakeThreadStart threads(std::move(answers));
    threads.refusal = std::move(refusal);
    zorvik::shell::SetupSeams seams = held_seams(threads);
    // start() is fetched anew for each request, so the place in the list of answers lives in
    // threads and not in the function. A refused request prints nothing, which makes the printed
    // lines a count of granted starts.
    seams.start_thread = [&threads](std::function<void()> body,
                                    const util::ThreadOptions& options) {
      auto started = threads.start()(std::move(body), options);
      if (started) std::fputs("thread started\n", stderr);
      return started;
    };
    Harness harness(builder_with(std::move(start_url), std::move(seams)),
                    shell_test::test_context());
    // The harness is built once the hook has run: a hook that ends the process has
    // done so by now.
    std::fputs("the hook returned\n", stderr);
    // A hook that returns gives status 0 and the line above, and both fail the expectations of
    // 101. _Exit skips the destructors, so nothing held is torn down.
    std::_Exit(0);
  }
};

TEST_F(SetupDeath, UnparsableStartUrl) {
  // The first text has no scheme and the second has a port above 65535. No "thread started" line
  // may precede the report, so the address is parsed before a thread is asked for.
  EXPECT_EXIT(run_hook("zorvik/workspace", {ThreadAnswer::hold}), testing::ExitedWithCode(101),
              "^fatal error on thread 'main':\n无效的起始地址: RelativeUrlWithoutBase\n$");
  EXPECT_EXIT(run_hook("https://h:70000/workspace", {ThreadAnswer::hold}),
              testing::ExitedWithCode(101),
              "^fatal error on thread 'main':\n无效的起始地址: InvalidPort\n$");
}

TEST_F(SetupDeath, UpdateThreadThatCannotStartStopsBeforeTheWatcher) {
  EXPECT_EXIT(run_hook(shell_test::TEST_START_URL, {ThreadAnswer::refuse, ThreadAnswer::hold}),
              testing::ExitedWithCode(101),
              "^fatal error on thread 'main':\nfailed to spawn thread: Resource temporarily "
              "unavailable \\(os error 11\\)\n$");
}

TEST_F(SetupDeath, WatcherThreadThatCannotStart) {
  // The one granted start is the update thread's. ENOMEM in place of the default EAGAIN shows that
  // the report carries the text given by the start.
  EXPECT_EXIT(run_hook(shell_test::TEST_START_URL, {ThreadAnswer::hold, ThreadAnswer::refuse},
                       util::os_error_text(ENOMEM)),
              testing::ExitedWithCode(101),
              "^thread started\nfatal error on thread 'main':\nfailed to spawn thread: Cannot "
              "allocate memory \\(os error 12\\)\n$");
}

}  // namespace
