// The start-up preparation's body: its delay, that its result goes nowhere, and how
// it meets a page's own "prepare" before and during its run.

#include "update/startup_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_update_source.h"
#include "support/stepped_sleep.h"
#include "support/wait.h"
#include "update/prepare.h"
#include "update/status.h"

namespace {

using nlohmann::json;
using test_support::FakeUpdateSource;
using zorvik::update::UpdateState;

struct Sent {
  std::string name;
  std::thread::id thread;
};

class StartupCheck : public ::testing::Test {
 protected:
  util::Result<json> prepare() { return prepare(FakeUpdateSource::built(fake)); }
  util::Result<json> prepare(const zorvik::update::BuiltSource& source) {
    return zorvik::update::prepare_update(
        source, state,
        [this](std::string_view name, const json&) {
          std::lock_guard lock(sent_mutex);
          sent.push_back({std::string(name), std::this_thread::get_id()});
        },
        util::start_thread);
  }
  std::vector<Sent> sent_events(std::string_view name = {}) {
    std::lock_guard lock(sent_mutex);
    std::vector<Sent> out;
    for (const auto& s : sent)
      if (name.empty() || s.name == name) out.push_back(s);
    return out;
  }

  // Runs the body on a thread of its own, as the setup hook does; the delay ends
  // when the test says so.
  void start(std::function<util::Result<json>()> run_prepare) {
    startup = std::thread([this, run_prepare] {
      startup_thread = std::this_thread::get_id();
      try {
        zorvik::update::run_startup_update_check(delay.sleep(), run_prepare);
      } catch (const test_support::SleepStopped&) {
      }
    });
    ASSERT_TRUE(delay.wait_sleeps(1));
  }
  // A test that failed before ending the delay ends the thread without preparing:
  // what the body captured may be gone.
  void TearDown() override {
    if (!startup.joinable()) return;
    delay.stop();
    startup.join();
  }

  std::shared_ptr<FakeUpdateSource> fake = std::make_shared<FakeUpdateSource>();
  UpdateState state;
  std::mutex sent_mutex;
  std::vector<Sent> sent;
  test_support::SteppedSleep delay;
  std::thread startup;
  std::thread::id startup_thread;
};

TEST_F(StartupCheck, WaitsTwoSecondsBeforeAnythingThenPreparesOnItsOwnThread) {
  std::vector<std::thread::id> prepared_on;
  start([&] {
    prepared_on.push_back(std::this_thread::get_id());
    return prepare();
  });
  // Asleep: nothing asked, nothing stored, nothing sent.
  EXPECT_EQ(delay.durations(), std::vector<std::chrono::nanoseconds>{std::chrono::seconds(2)});
  EXPECT_EQ(fake->checks(), 0);
  EXPECT_TRUE(prepared_on.empty());
  delay.allow_one();
  startup.join();

  EXPECT_EQ(prepared_on, std::vector<std::thread::id>{startup_thread});
  EXPECT_EQ(fake->downloads(), 1);
  ASSERT_EQ(sent_events("zorvik-update-ready").size(), 1u);
  EXPECT_EQ(sent_events("zorvik-update-ready")[0].thread, startup_thread);
  EXPECT_FALSE(sent_events("zorvik-update-progress").empty());
  EXPECT_EQ(state.snapshot()->version, "0.3.0");
}

TEST_F(StartupCheck, ItsResultGoesNowhere) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"no update", [this] { fake->offer_nothing(); }},
      {"source failing", [this] { fake->fail_check("Could not fetch a valid release JSON"); }},
      {"signature not verifying",
       [this] {
         fake->offer("0.3.0");
         fake->fail_download("The signature verification failed");
       }},
  };
  for (const auto& c : cases) {
    c.arrange();
    ::testing::internal::CaptureStderr();
    zorvik::update::run_startup_update_check([](std::chrono::nanoseconds) {},
                                             [&] { return prepare(); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_TRUE(sent_events("zorvik-update-ready").empty()) << c.name;
    EXPECT_FALSE(state.snapshot().has_value()) << c.name;
  }
  // A page's "prepare" afterwards starts from the beginning, with its own events.
  fake = std::make_shared<FakeUpdateSource>();
  auto page = prepare();
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(sent_events("zorvik-update-ready").size(), 1u);
}

TEST_F(StartupCheck, APagePrepareDuringTheDelayMeansOneDownloadInAll) {
  start([this] { return prepare(); });
  auto page = prepare();  // the page's call, while the start-up thread sleeps
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(fake->downloads(), 1);
  const auto events_after_page = sent_events().size();
  delay.allow_one();
  startup.join();
  // The start-up run found the page's package: no check, no event of its own.
  EXPECT_EQ(fake->checks(), 1);
  EXPECT_EQ(fake->downloads(), 1);
  EXPECT_EQ(sent_events().size(), events_after_page);
  EXPECT_EQ(sent_events("zorvik-update-ready").size(), 1u);
}

TEST_F(StartupCheck, APagePrepareDuringTheStartupRunWaitsAndSendsNothingItself) {
  // The start-up run's check answers once the page's run waits for the lock.
  fake->on_check([this](int) {
    EXPECT_TRUE(test_support::poll_until([&] { return state.prepare_lock().waiters() == 1; }));
  });
  start([this] { return prepare(); });
  delay.allow_one();
  ASSERT_TRUE(test_support::poll_until([&] { return state.prepare_lock().busy(); }));
  auto page = prepare();
  startup.join();
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page->dump(), zorvik::update::ready_status("0.3.0", "新版本").dump());
  EXPECT_EQ(fake->downloads(), 1);
  // One series of progress events and one ready event, all from the start-up thread.
  ASSERT_EQ(sent_events("zorvik-update-ready").size(), 1u);
  for (const auto& e : sent_events()) EXPECT_EQ(e.thread, startup_thread) << e.name;
}

}  // namespace
