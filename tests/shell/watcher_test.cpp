/*
 * Runs the watcher on a real thread against a fake window and checks which looks it sends. The
 * fixture starts it through the setup hook and waits for its first sleep; from then on pass_at()
 * sets the address, lets the watcher make one pass and drains the result, so the recorded window
 * operations can be compared exactly. A look is a fixed run of six operations, listed by
 * look_ops(). The last test uses the production sleep and checks lower bounds of time.
 */
#include "shell/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "shell/main_window.h"
#include "shell_fixture.h"
#include "support/fake_thread_start.h"
#include "support/stepped_sleep.h"
#include "support/wait.h"
#include "util/sleep.h"

namespace {

using platform::fake::Op;
using shell_test::look_ops;
using zorvik::shell::WindowMode;

// Stands in the address tables for a pass whose address cannot be read; pass_at() does not give it
// to the window as an address.
constexpr char FAIL_READ[] = "<read fails>";

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zorvik::shell::SetupSeams seams;
    seams.start_thread = threads_.start();
    seams.update_check = [](platform::AppHandle) {};
    seams.sleep = sleep_.sleep();
    platform::Builder builder;
    builder.setup(zorvik::shell::make_setup_hook(shell_test::TEST_START_URL, seams));
    harness_.emplace(std::move(builder), shell_test::test_context());
    // Once the watcher is in its first sleep, an address set by a test is certain to be in place
    // before the first pass reads it.
    ASSERT_TRUE(sleep_.wait_sleeps(1));
    harness_->drain();
    ops_before_first_pass_ = harness_->ops();
    harness_->clear_ops();
  }

  void TearDown() override {
    // The watcher ends by the exception that its stopped sleep throws. The wait below comes before
    // the members are destroyed, since the thread uses the sleep until then.
    sleep_.stop();
    harness_.reset();
    EXPECT_TRUE(threads_.wait_all_ended());
  }

  // One watcher pass with the page at `address` (or with a failing read).
  void pass_at(const std::string& address) {
    const bool fail = address == FAIL_READ;
    // Set on every pass and not just for failures, so that a good address after a failed read can
    // be read again.
    harness_->fail_url_reads("main", fail);
    if (!fail) {
      harness_->set_url("main", address);
    }
    ASSERT_TRUE(sleep_.step()) << "the watcher did not come back to its sleep";
    harness_->drain();
  }

  std::optional<platform::fake::Harness> harness_;
  std::vector<Op> ops_before_first_pass_;
  test_support::SteppedSleep sleep_;
  test_support::FakeThreadStart threads_;
};

struct AddressCase {
  const char* name;
  std::vector<std::string> addresses;
  std::vector<WindowMode> looks;  // the looks sent, in order
};

class WatcherTable : public WatcherTest, public ::testing::WithParamInterface<AddressCase> {};

// A look follows a change of path, not of mode. "LoginToRegister" therefore expects two login
// looks, while in "QueryAndFragmentChangesOnly" host, query and fragment change, the path stays
// /login and one look is sent.
TEST_P(WatcherTable, SendsALookPerChangeOfPath) {
  for (const std::string& address : GetParam().addresses) {
    pass_at(address);
  }
  std::vector<Op> expected;
  for (const WindowMode look : GetParam().looks) {
    const auto ops = look_ops(look);
    expected.insert(expected.end(), ops.begin(), ops.end());
  }
  EXPECT_EQ(harness_->ops(), expected);
  EXPECT_EQ(harness_->window("main")->visible, !GetParam().looks.empty());
}

const std::string LONG_PATH_URL = "https://h/" + std::string(1 << 20, 'a');
const std::string LOGIN_URL = "https://127.0.0.1:47443/login";
const std::string WORKSPACE_URL = "https://127.0.0.1:47443/workspace";

INSTANTIATE_TEST_SUITE_P(
    Addresses, WatcherTable,
    ::testing::Values(
        AddressCase{"StartPage", {WORKSPACE_URL}, {WindowMode::Workspace}},
        AddressCase{"Login", {LOGIN_URL}, {WindowMode::Login}},
        AddressCase{"Register", {"https://127.0.0.1:47443/register"}, {WindowMode::Login}},
        AddressCase{"LoginWithQuery", {"https://h/login?x"}, {WindowMode::Login}},
        AddressCase{"LoginWithFragment", {"https://h/login#top"}, {WindowMode::Login}},
        AddressCase{"TrailingSlash", {"https://h/login/"}, {WindowMode::Workspace}},
        AddressCase{"Capitals", {"https://h/LOGIN"}, {WindowMode::Workspace}},
        AddressCase{"Appended", {"https://h/registered"}, {WindowMode::Workspace}},
        AddressCase{"EncodedLetter", {"https://h/%6Cogin"}, {WindowMode::Workspace}},
        AddressCase{"ScreenInFragment", {"https://h/#login"}, {WindowMode::Workspace}},
        AddressCase{"NothingAfterHost", {"https://h"}, {WindowMode::Workspace}},
        AddressCase{"OtherSiteLogin", {"https://other.example:9/login"}, {WindowMode::Login}},
        AddressCase{"FileLogin", {"file:///login"}, {WindowMode::Login}},
        AddressCase{"OpaquePath", {"about:blank"}, {WindowMode::Workspace}},
        AddressCase{"LongPath", {LONG_PATH_URL}, {WindowMode::Workspace}},
        AddressCase{"SamePathTwice", {WORKSPACE_URL, WORKSPACE_URL}, {WindowMode::Workspace}},
        AddressCase{
            "QueryAndFragmentChangesOnly",
            {LOGIN_URL, "https://h/login?a=1", "https://h/login?a=2#x", "http://o:81/login"},
            {WindowMode::Login}},
        AddressCase{"DeeperWorkspacePath",
                    {WORKSPACE_URL, "https://127.0.0.1:47443/workspace/orders"},
                    {WindowMode::Workspace, WindowMode::Workspace}},
        AddressCase{"LoginToRegister",
                    {LOGIN_URL, "https://127.0.0.1:47443/register"},
                    {WindowMode::Login, WindowMode::Login}},
        AddressCase{"LoginWorkspaceLogin",
                    {LOGIN_URL, WORKSPACE_URL, LOGIN_URL},
                    {WindowMode::Login, WindowMode::Workspace, WindowMode::Login}},
        AddressCase{"EmptyPathBetween",
                    {WORKSPACE_URL, "foo://host", "sc:", WORKSPACE_URL},
                    {WindowMode::Workspace}},
        AddressCase{"EmptyPathsOnly", {"foo://host", "sc:?q#f", "foo://"}, {}},
        AddressCase{"Unparsable", {"not a url", "", "https://h:99999/login", "http://[::1/"}, {}},
        AddressCase{"UnparsableBetween", {LOGIN_URL, "::::", LOGIN_URL}, {WindowMode::Login}},
        AddressCase{"ReadsFail", {FAIL_READ, FAIL_READ, FAIL_READ}, {}},
        AddressCase{"ReadFailsThenWorks",
                    {FAIL_READ, WORKSPACE_URL, FAIL_READ, WORKSPACE_URL},
                    {WindowMode::Workspace}}),
    [](const ::testing::TestParamInfo<AddressCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST_F(WatcherTest, NothingIsSentBeforeTheFirstPassAndEveryPassSleeps400Ms) {
  // The watcher is in its first sleep: only the hook's window creation came before.
  ASSERT_EQ(ops_before_first_pass_.size(), 1u);
  EXPECT_EQ(ops_before_first_pass_[0].kind, "create");
  harness_->set_url("main", WORKSPACE_URL);
  harness_->drain();
  EXPECT_TRUE(harness_->ops().empty());
  EXPECT_FALSE(harness_->window("main")->visible);
  for (int i = 0; i < 4; ++i) {
    // Alternates good and failing reads, because a failed pass must sleep as long as a good one.
    // Four passes and the sleep from SetUp() make the five durations.
    pass_at(i % 2 == 0 ? WORKSPACE_URL : FAIL_READ);
  }
  const auto durations = sleep_.durations();
  ASSERT_EQ(durations.size(), 5u);
  for (const auto duration : durations) {
    EXPECT_EQ(duration, std::chrono::milliseconds(400));
  }
}

TEST_F(WatcherTest, ClosedMainWindowGetsNoFurtherRequests) {
  // The "sync" window keeps the application running after "main" is gone.
  platform::WindowOptions sync;
  sync.label = "sync";
  sync.url = "https://example.com/";
  ASSERT_TRUE(harness_->app().build_window(sync).ok());
  // A working pass first, so that the silence after the close is not that of a watcher that never
  // sent anything.
  pass_at(WORKSPACE_URL);
  harness_->close_window("main");
  harness_->drain();
  harness_->clear_ops();
  // Each address differs in path from the one before, so an open window would get three looks.
  for (const std::string& address : {LOGIN_URL, WORKSPACE_URL, LOGIN_URL}) {
    harness_->set_url("main", address);
    ASSERT_TRUE(sleep_.step());
  }
  harness_->drain();
  EXPECT_TRUE(harness_->ops().empty());
  // Still one sleep per pass: closing the window does not turn the watcher into a spin.
  for (const auto duration : sleep_.durations()) {
    EXPECT_EQ(duration, std::chrono::milliseconds(400));
  }
  EXPECT_EQ(harness_->window("sync")->visible, true);
}

TEST_F(WatcherTest, ArbitraryAddressTextsOnlyEverSendWholeLooks) {
  // The seed is fixed, so a failing text comes up again on the next run.
  std::mt19937 random(20240607);
  const std::string alphabet = "/:?#%@[]. azAZ09\\\x01\x7f\xc2\xb7\xff";
  // Purely random text would seldom parse. The prefixes bring more of the texts as far as a path,
  // and the empty one leaves the rest wild.
  const std::vector<std::string> prefixes = {"", "https://h", "https://h/", "sc:", "file://"};
  for (int i = 0; i < 60; ++i) {
    std::string address = prefixes[random() % prefixes.size()];
    const std::size_t length = random() % 40;
    for (std::size_t j = 0; j < length; ++j) {
      address += alphabet[random() % alphabet.size()];
    }
    pass_at(address);
  }
  const auto ops = harness_->ops();
  ASSERT_EQ(ops.size() % 6, 0u);
  for (std::size_t i = 0; i < ops.size(); i += 6) {
    // The title is a look's first operation and decides which look the six are compared with.
    // Twelve operations are two looks, at 0 and 6; a title that is neither is compared with the
    // workspace look and fails.
    const bool login = ops[i].arg == zorvik::shell::LOGIN_WINDOW_TITLE;
    const auto look = look_ops(login ? WindowMode::Login : WindowMode::Workspace);
    EXPECT_EQ(std::vector<Op>(ops.begin() + static_cast<std::ptrdiff_t>(i),
                              ops.begin() + static_cast<std::ptrdiff_t>(i + 6)),
              look);
  }
}

// With the production sleep. Only lower bounds: a busy machine may make every
// wait longer, never shorter. The window stays hidden for the first 400 ms, and a
// closed window still costs a whole interval per pass.
TEST(WatcherTiming, ProductionIntervalAndNoBusyLoop) {
  using Clock = std::chrono::steady_clock;
  test_support::FakeThreadStart threads;
  test_support::Signal passes;
  std::atomic<bool> stop{false};
  zorvik::shell::SetupSeams seams;
  seams.start_thread = threads.start();
  seams.update_check = [](platform::AppHandle) {};
  seams.sleep = [&](std::chrono::nanoseconds duration) {
    if (stop) {
      throw test_support::SleepStopped{};
    }
    util::system_sleep(duration);
    passes.notify();
  };
  // Taken before the hook can start the watcher, so the whole first sleep lies after it and the
  // bound of 400 ms holds.
  const auto started = Clock::now();
  platform::Builder builder;
  builder.setup(zorvik::shell::make_setup_hook(shell_test::TEST_START_URL, seams));
  std::optional<platform::fake::Harness> harness;
  harness.emplace(std::move(builder), shell_test::test_context());
  harness->set_url("main", WORKSPACE_URL);

  ASSERT_TRUE(test_support::poll_until([&] { return harness->window("main")->visible; },
                                       test_support::HANG_LIMIT, std::chrono::milliseconds(2)));
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(400));
  EXPECT_EQ(harness->window("main")->title, zorvik::shell::WORKSPACE_WINDOW_TITLE);

  platform::WindowOptions sync;
  sync.label = "sync";
  sync.url = "https://example.com/";
  ASSERT_TRUE(harness->app().build_window(sync).ok());
  harness->close_window("main");
  const int before = passes.count();
  const auto closed = Clock::now();
  // Three and not two, since the first may come from a sleep that was already running at the
  // close.
  ASSERT_TRUE(passes.wait_for_count(before + 3));
  // Two whole passes at least lie between the close and the third pass after it.
  EXPECT_GE(Clock::now() - closed, std::chrono::milliseconds(800));

  stop = true;
  harness.reset();
  // The sleep refers to stop and passes, which are locals here, so the test waits for the threads
  // to end before it returns.
  EXPECT_TRUE(threads.wait_all_ended());
}

}  // namespace
