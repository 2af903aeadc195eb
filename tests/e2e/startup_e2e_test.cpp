#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "build_settings.h"
#include "child_process.h"
#include "standin_stats.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "x11_probe.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char WORKSPACE_TITLE[] = "Zorvik · 在线经营企业";
constexpr char LOGIN_TITLE[] = "Zorvik · 登录";

using test_support::poll_until;
using test_support::read_file;

class StartupE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(probe_.connected()) << "no X display; run under xvfb-run";
    standin_ = std::make_unique<e2e::ChildProcess>(
        std::vector<std::string>{ZORVIK_STANDIN_EXE, "--pages", E2E_PAGES_DIR},
        std::vector<std::string>{}, dir_ + "/standin.out", dir_ + "/standin.err");
    ASSERT_TRUE(standin_->started());
    const bool listening = poll_until(
        [&] {
          return read_file(dir_ + "/standin.out").find("listening") != std::string::npos ||
                 standin_->wait_exit(0ms).has_value();
        },
        test_support::HANG_LIMIT, 20ms);
    ASSERT_TRUE(listening && !standin_->wait_exit(0ms))
        << "the stand-in did not start: " << read_file(dir_ + "/standin.err");
  }

  void TearDown() override {
    // The client goes first, so it does not lose its service while still running.
    client_.reset();
    standin_.reset();
  }

  void start_client() {
    // A profile of its own, so no earlier run's storage reaches the pages.
    client_ = std::make_unique<e2e::ChildProcess>(
        std::vector<std::string>{ZORVIK_DESKTOP_EXE},
        std::vector<std::string>{"XDG_DATA_HOME=" + dir_ + "/data",
                                 "XDG_CACHE_HOME=" + dir_ + "/cache",
                                 "XDG_CONFIG_HOME=" + dir_ + "/config"},
        dir_ + "/client.out", dir_ + "/client.err");
    ASSERT_TRUE(client_->started());
  }

  std::optional<e2e::TopLevel> main_window() { return probe_.viewable_window_of(client_->pid()); }

  // Waits until the window carries the look, then checks it whole.
  void expect_look(const std::string& title, int width, int height, bool resizable) {
    // Keeps the last window seen, so that a timeout can report which part of the look was wrong.
    std::optional<e2e::TopLevel> window;
    const bool settled = poll_until(
        [&] {
          window = main_window();
          return window && window->title == title && window->width == width &&
                 window->height == height && window->fixed_size == !resizable;
        },
        test_support::HANG_LIMIT, 20ms);
    ASSERT_TRUE(window.has_value()) << "no main window";
    EXPECT_TRUE(settled) << "title '" << window->title << "' " << window->width << "x"
                         << window->height << " fixed " << window->fixed_size;
    // The window must be centred: on a root 1920 wide, a width of 1280 gives x = (1920 - 1280) / 2
    // = 320. One pixel of slack covers rounding of odd differences.
    EXPECT_NEAR(window->x, (probe_.root_width() - width) / 2, 1);
    EXPECT_NEAR(window->y, (probe_.root_height() - height) / 2, 1);
  }

  e2e::XProbe probe_;
  test_support::TempDir temp_{"e2e"};
  // Initialised from temp_, which therefore has to be declared before it. The processes are
  // declared after both, so they are destroyed before the directory object.
  const std::string dir_ = temp_.path().string();
  std::unique_ptr<e2e::ChildProcess> standin_;
  std::unique_ptr<e2e::ChildProcess> client_;
};

TEST_F(StartupE2E, WindowLooksDesktopInfoAndCleanExit) {
  // Read before the launch, so the time measured below includes the start of the process.
  const auto started = Clock::now();
  start_client();

  // 1. Hidden at first; shown by the watcher's first pass, with the workspace look.
  std::optional<e2e::TopLevel> first;
  // The 2 ms step matters: a coarser poll would notice the window later and could make one shown
  // too early seem to pass the 400 ms bound.
  ASSERT_TRUE(poll_until(
      [&] {
        first = main_window();
        return first.has_value() || client_->wait_exit(0ms).has_value();
      },
      test_support::HANG_LIMIT, 2ms))
      << "the main window never appeared";
  // The poll also succeeds when the client exits, so a missing window here means that it ended
  // early.
  ASSERT_TRUE(first.has_value()) << "the client ended: " << read_file(dir_ + "/client.err");
  const auto shown_after = Clock::now() - started;
  EXPECT_GE(shown_after, 400ms);
  EXPECT_EQ(first->title, WORKSPACE_TITLE);
  expect_look(WORKSPACE_TITLE, 1280, 860, true);

  // 2. The test page checks window.__ZORVIK_DESKTOP__ (main frame, after a reload,
  //    absent in a child frame) and moves to /login only when all of it holds.
  expect_look(LOGIN_TITLE, 880, 660, false);
  // Asked for only after the login look has appeared, so the counts already include the page's
  // move to /login.
  const auto stats = e2e::standin_stats(build_settings::BASE_URL, build_settings::DEV_TRUST_CERT);
  ASSERT_TRUE(stats.has_value());
  const auto& paths = (*stats)["paths"];
  EXPECT_TRUE(paths.contains("/login")) << stats->dump();
  EXPECT_FALSE(paths.contains("/register")) << "the page's desktop-info checks failed";
  // A path that was never requested has no entry and counts as 0, which fails the check instead of
  // throwing.
  EXPECT_GE(paths.value("/workspace", 0), 3) << "first load, reload and child frame";

  // 3. Back on the workspace path.
  expect_look(WORKSPACE_TITLE, 1280, 860, true);

  // 4. Closing the last window ends the process quietly with status 0.
  const std::optional<e2e::TopLevel> window = main_window();
  ASSERT_TRUE(window.has_value());
  probe_.request_close(window->id);
  // Comparing with an optional holding 0 rejects a timeout (nullopt) and an end by signal (-1)
  // alike.
  EXPECT_EQ(client_->wait_exit(test_support::HANG_LIMIT), std::optional<int>(0));
  // Read after the exit, when the client can write nothing more to it.
  EXPECT_EQ(read_file(dir_ + "/client.err"), "");
}

}  // namespace
