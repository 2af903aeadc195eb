/*
 * Takes start-up from the making of the state to the end of the event loop. The first test calls
 * the context thread's function directly with real threads; the others call run_startup in a
 * child, because it ends the process itself. loud_seams replaces the outside steps, and those for
 * context and backend print a line, so the expected standard error shows the order: context,
 * backend, then the setup hook once the loop has started. The death tests change single steps and
 * compare the whole output.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "shell/constants.h"
#include "shell_fixture.h"
#include "support/fake_thread_start.h"
#include "support/windowless_backend.h"
#include "util/fail_fast_new.h"

namespace {

using test_support::FakeThreadStart;
using test_support::ThreadAnswer;

platform::PlatformContext context_named(std::string identifier) {
  platform::PlatformContext context = shell_test::test_context();
  context.identifier = std::move(identifier);
  return context;
}

// The name as Linux keeps it, and the stack asked for by name, whatever the
// process's default.
TEST(ContextThread, RunsTheGenerationOnANamedThreadWithAnEightMiBStack) {
  for (const std::size_t process_default : shell_test::PROCESS_DEFAULT_STACKS) {
    SCOPED_TRACE(process_default);
    const shell_test::ProcessDefaultStack scoped(process_default);
    std::string name;
    std::size_t stack_size = 0;
    // Starts at the failing value, as do the empty name and the zero size, so a generation that
    // never ran cannot pass.
    bool on_main = true;
    const pthread_t main_thread = pthread_self();
    // The lambda writes these locals from the other thread. They are read without a lock because
    // the call below returns after that thread has been waited for.
    std::function<util::Result<platform::PlatformContext>()> generate =
        [&]() -> util::Result<platform::PlatformContext> {
      on_main = pthread_equal(pthread_self(), main_thread) != 0;
      char buffer[32] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      name = buffer;
      stack_size = shell_test::own_stack_size();
      return context_named("generated");
    };
    const platform::PlatformContext context =
        zorvik::shell::generate_context_on_thread(util::start_thread, generate);
    EXPECT_EQ(context.identifier, "generated");
    EXPECT_FALSE(on_main);
    // Linux keeps 15 characters and a null, so at most 16 of the 32 bytes offered are needed:
    // "generated app context is created" reads back as "generated app c".
    EXPECT_EQ(name, zorvik::shell::CONTEXT_THREAD_NAME.substr(0, 15));
    // For 8 MiB asked the check accepts 8 to 32 MiB. A thread left at the default is caught in the
    // rounds with 1 and 4 MiB; 16 MiB would pass.
    EXPECT_TRUE(shell_test::stack_as_asked(stack_size, 8 * shell_test::MiB));
  }
}

// --- start-up failures: each runs in a child process -----------------------

class NoWindowBackend : public test_support::WindowlessBackend {
 public:
  // Starts the loop (the setup hook runs) and ends it at once, as if the user had
  // closed the only window.
  int run(platform::EngineEvents& events) override {
    events.on_started();
    return 0;
  }
  void wake() override {}
  void quit(int) override {}
};

// Seams whose every step writes a line, so a test sees exactly what ran. The
// context thread runs; the setup hook's threads are held unrun.
zorvik::shell::StartupSeams loud_seams(FakeThreadStart& threads) {
  zorvik::shell::StartupSeams seams;
  seams.generate_context = []() -> util::Result<platform::PlatformContext> {
    std::fputs("generating\n", stderr);
    return shell_test::test_context();
  };
  seams.make_backend =
      [](const platform::PlatformContext&) -> util::Result<std::unique_ptr<platform::Backend>> {
    std::fputs("backend made\n", stderr);
    return std::unique_ptr<platform::Backend>(std::make_unique<NoWindowBackend>());
  };
  seams.make_state = [] { return std::make_unique<platform::AppState>(); };
  seams.command_handler = [](platform::Invocation&&) { return false; };
  // This start also serves the context thread, so its first answer goes to that thread and the
  // later ones to the hook's two.
  seams.setup.start_thread = threads.start();
  seams.setup.update_check = [](platform::AppHandle) {};
  return seams;
}

class StartupDeath : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // The context thread asks first and has to run, or there would be no context; the hold then
  // serves both of the hook's threads. The parent does not run the tested statement and a child
  // runs just its own, so a test with two expectations finds these answers unused both times.
  FakeThreadStart threads_{{ThreadAnswer::run, ThreadAnswer::hold}};
};

TEST_F(StartupDeath, ContextThreadThatCannotStart) {
  FakeThreadStart no_threads{{ThreadAnswer::refuse}};
  auto seams = loud_seams(no_threads);
  // No "generating" line may appear: main does not fall back to running the generation itself.
  EXPECT_EXIT(zorvik::shell::run_startup(seams, shell_test::TEST_START_URL),
              testing::ExitedWithCode(101),
              "^fatal error on thread 'main':\nunable to create thread with 8MiB stack: "
              "Resource temporarily unavailable \\(os error 11\\)\n$");
}

// The generation has run and filled the slot, but with the wait refused the thread
// could still be writing it: nothing of it is read, no backend is made.
TEST_F(StartupDeath, ContextThreadThatCannotBeWaitedFor) {
  FakeThreadStart unjoinable{{ThreadAnswer::unjoinable, ThreadAnswer::hold}};
  auto seams = loud_seams(unjoinable);
  // Prints nothing, unlike the loud one, so the fatal report is the whole output and a "backend
  // made" line would stand out.
  seams.generate_context = [] {
    return util::Result<platform::PlatformContext>(context_named("x"));
  };
  EXPECT_EXIT(zorvik::shell::run_startup(seams, shell_test::TEST_START_URL),
              testing::ExitedWithCode(101),
              "^fatal error on thread 'main':\nfailed to join on thread: "
              "Resource deadlock avoided \\(os error 35\\)\n$");
}

// The context thread, then the hook's two, all through the one start, each asking
// for its stack and name.
TEST_F(StartupDeath, EveryThreadOfStartUpComesFromTheOneStart) {
  auto seams = loud_seams(threads_);
  // Prints the request before passing it on, so the context thread's line stands ahead of its
  // "generating". 8388608 is 8 MiB and 2097152 is 2 MiB; the hook's threads ask for no name.
  seams.setup.start_thread = [this](std::function<void()> body,
                                    const util::ThreadOptions& options) {
    std::fprintf(stderr, "start '%s' %zu\n", options.name.c_str(), options.stack_size);
    return threads_.start()(std::move(body), options);
  };
  EXPECT_EXIT(zorvik::shell::run_startup(seams, shell_test::TEST_START_URL),
              testing::ExitedWithCode(0),
              "^start 'generated app context is created' 8388608\ngenerating\nbackend made\n"
              "start '' 2097152\nstart '' 2097152\n$");
}

TEST_F(StartupDeath, FailedGenerationIsReportedByItsThreadThenByMain) {
  // The thread reports the cause under its own name and main then reports that no context came. A
  // returned error and a thrown exception must give this same text, so both cases share it.
  const std::string expected =
      "^fatal error on thread 'generated app context is created':\nicon resource unreadable\n"
      "fatal failure while creating the generated app context\n$";
  auto seams = loud_seams(threads_);
  seams.generate_context = []() -> util::Result<platform::PlatformContext> {
    return util::err("icon resource unreadable");
  };
  EXPECT_EXIT(zorvik::shell::run_startup(seams, shell_test::TEST_START_URL),
              testing::ExitedWithCode(101), expected);

  seams.generate_context = []() -> util::Result<platform::PlatformContext> {
    throw std::runtime_error("icon resource unreadable");
  };
  EXPECT_EXIT(zorvik::shell::run_startup(seams, shell_test::TEST_START_URL),
              testing::ExitedWithCode(101), expected);
}

TEST_F(StartupDeath, FailedBuild) {
  // The platform refuses to build without an access authority.
  auto seams = loud_seams(threads_);
  seams.generate_context = []() -> util::Result<platform::PlatformContext> {
    platform::PlatformContext context = shell_test::test_context();
    // The missing authority is not reported before the backend exists, which is why "backend made"
    // comes first in the expected text.
    context.authority = nullptr;
    return context;
  };
  EXPECT_EXIT(zorvik::shell::run_startup(seams, shell_test::TEST_START_URL),
              testing::ExitedWithCode(101),
              "^backend made\nfatal error on thread 'main':\nZorvik 桌面端启动失败: no access "
              "authority was given\n$");

  // An engine that cannot start (no display) fails the build the same way.
  seams = loud_seams(threads_);
  seams.make_backend =
      [](const platform::PlatformContext&) -> util::Result<std::unique_ptr<platform::Backend>> {
    return util::err("cannot open display");
  };
  EXPECT_EXIT(zorvik::shell::run_startup(seams, shell_test::TEST_START_URL),
              testing::ExitedWithCode(101),
              "^generating\nfatal error on thread 'main':\nZorvik 桌面端启动失败: cannot open "
              "display\n$");
}

TEST_F(StartupDeath, UnparsableStartUrlEndsTheProcessFromTheHook) {
  // The text is not checked up front: the context and the backend are made, the loop starts, and
  // only the hook rejects it.
  EXPECT_EXIT(zorvik::shell::run_startup(loud_seams(threads_), "workspace"),
              testing::ExitedWithCode(101),
              "^generating\nbackend made\nfatal error on thread 'main':\n"
              "无效的起始地址: RelativeUrlWithoutBase\n$");
}

TEST_F(StartupDeath, ExceptionLeavingStartUpIsFatal) {
  auto seams = loud_seams(threads_);
  seams.make_state = []() -> std::unique_ptr<platform::AppState> {
    throw std::runtime_error("state refused");
  };
  // Neither "generating" nor "backend made" comes before the report, so the state is made first
  // and its exception stops start-up before a context is generated.
  EXPECT_EXIT(zorvik::shell::run_startup(seams, shell_test::TEST_START_URL),
              testing::ExitedWithCode(101), "^fatal error on thread 'main':\nstate refused\n$");
}

TEST_F(StartupDeath, LoopEndingNormallyEndsTheProcessWithItsStatusAndNoOutput) {
  auto seams = loud_seams(threads_);
  seams.generate_context = [] {
    return util::Result<platform::PlatformContext>(context_named("x"));
  };
  seams.make_backend =
      [](const platform::PlatformContext&) -> util::Result<std::unique_ptr<platform::Backend>> {
    return std::unique_ptr<platform::Backend>(std::make_unique<NoWindowBackend>());
  };
  EXPECT_EXIT(zorvik::shell::run_startup(seams, shell_test::TEST_START_URL),
              testing::ExitedWithCode(0), "^$");
}

// An engine on which no window can be built, as on a machine without a web view.
class NoWebViewBackend : public NoWindowBackend {
 public:
  // Reached from the hook while run() is in on_started(), so the refusal comes back as a failed
  // hook and not as a failed build.
  util::Result<void> create_window(platform::WindowId, const platform::WindowOptions&,
                                   const std::vector<platform::InitScript>&,
                                   const platform::Icon*) override {
    return util::err("no web view runtime");
  }
};

TEST_F(StartupDeath, SetupHookFailureIsReportedInTheFatalFrame) {
  auto seams = loud_seams(threads_);
  seams.make_backend =
      [](const platform::PlatformContext&) -> util::Result<std::unique_ptr<platform::Backend>> {
    return std::unique_ptr<platform::Backend>(std::make_unique<NoWebViewBackend>());
  };
  EXPECT_EXIT(zorvik::shell::run_startup(seams, shell_test::TEST_START_URL),
              testing::ExitedWithCode(101),
              "^generating\nfatal error on thread 'main':\nFailed to setup app: error encountered "
              "during setup hook: no web view runtime\n$");
}

// More than any heap can give; read at run time so no compiler sees the constant.
void exhaust_memory() {
  volatile std::size_t impossible = std::size_t{1} << 62;
  std::vector<char> block;
  // 2^62 is below the largest size a vector<char> allows on a 64-bit system, so reserve() does not
  // throw std::length_error and the request reaches operator new, as 4611686018427387904 bytes.
  block.reserve(impossible);
}

TEST_F(StartupDeath, ExhaustedMemoryEndsTheProcessAtOnceOnEveryThread) {
  if (!util::FAIL_FAST_NEW) GTEST_SKIP() << "the sanitizer's allocator reports refusals itself";
  // One line, no fatal report, no context failure line, and not status 101.
  const std::string refusal = "^memory allocation of 4611686018427387904 bytes failed\n$";
  auto seams = loud_seams(threads_);
  seams.generate_context = []() -> util::Result<platform::PlatformContext> {
    exhaust_memory();
    return shell_test::test_context();
  };
  // A std::bad_alloc would unwind into the catches that report and exit with 101. Ending by
  // SIGABRT at the allocation itself leaves just the one line.
  EXPECT_EXIT(zorvik::shell::run_startup(seams, shell_test::TEST_START_URL),
              testing::KilledBySignal(SIGABRT), refusal);

  // The same on the main thread: the case above fails on the context thread, this one in
  // make_state, before a context is generated.
  seams = loud_seams(threads_);
  seams.make_state = []() -> std::unique_ptr<platform::AppState> {
    exhaust_memory();
    return nullptr;
  };
  EXPECT_EXIT(zorvik::shell::run_startup(seams, shell_test::TEST_START_URL),
              testing::KilledBySignal(SIGABRT), refusal);
}

}  // namespace
