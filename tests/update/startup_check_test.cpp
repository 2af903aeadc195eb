// The start-up preparation's body: its delay, that its result goes nowhere, and how
// it meets a page's own "prepare" before and during its run.

#include "update/startup_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service_fixture.h"
#include "support/wait.h"
#include "update/prepare.h"
#include "update/status.h"

namespace {

using nlohmann::json;
using zorvik::update::PrepareContext;
using zorvik::update::StartupCheckSteps;
using zorvik::update::UpdateState;

struct Sent {
  std::string name;
  std::thread::id thread;
};

class StartupCheck : public test_support::UpdateService {
 protected:
  ~StartupCheck() override { server.stop(); }

  util::Result<json> prepare() { return prepare(config()); }
  util::Result<json> prepare(zorvik::update::UpdaterConfig updater_config) {
    const PrepareContext context{
        state, [updater_config] { return zorvik::update::build_updater(updater_config); },
        [this](std::string_view name, const json&) {
          std::lock_guard lock(sent_mutex);
          sent.push_back({std::string(name), std::this_thread::get_id()});
        }};
    return zorvik::update::prepare_update_with(context);
  }
  std::vector<Sent> sent_events(std::string_view name) {
    std::lock_guard lock(sent_mutex);
    std::vector<Sent> out;
    for (const auto& s : sent)
      if (s.name == name) out.push_back(s);
    return out;
  }

  // Runs the body on a thread of its own, as the setup hook does; the delay ends
  // when the test says so.
  void start(std::function<util::Result<json>()> run_prepare) {
    StartupCheckSteps steps;
    steps.sleep = [this](std::chrono::nanoseconds delay) {
      {
        std::lock_guard lock(sent_mutex);
        delays.push_back(delay);
      }
      sleeping.notify();
      delay_over.get_future().wait();
    };
    steps.prepare = std::move(run_prepare);
    startup = std::thread([this, steps] {
      startup_thread = std::this_thread::get_id();
      zorvik::update::startup_update_check_with(steps);
    });
    ASSERT_TRUE(sleeping.wait_for_count(1));
  }

  UpdateState state;
  std::mutex sent_mutex;
  std::vector<Sent> sent;
  std::vector<std::chrono::nanoseconds> delays;
  test_support::Signal sleeping;
  std::promise<void> delay_over;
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
  EXPECT_EQ(delays, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(2)});
  EXPECT_EQ(checks.load(), 0);
  EXPECT_TRUE(prepared_on.empty());
  delay_over.set_value();
  startup.join();

  EXPECT_EQ(prepared_on, std::vector<std::thread::id>{startup_thread});
  EXPECT_EQ(downloads.load(), 1);
  ASSERT_EQ(sent_events("zorvik-update-ready").size(), 1u);
  EXPECT_EQ(sent_events("zorvik-update-ready")[0].thread, startup_thread);
  EXPECT_FALSE(sent_events("zorvik-update-progress").empty());
  EXPECT_EQ(state.snapshot()->version, "0.3.0");
}

TEST_F(StartupCheck, ItsResultGoesNowhere) {
  auto wrong_key = config();
  wrong_key.settings.public_key = test_support::TestKey::generate().public_key_base64();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    zorvik::update::UpdaterConfig updater_config;
  };
  const std::vector<Case> cases = {
      {"no update",
       [this] {
         on_check([](int, const httplib::Request&, httplib::Response& res) { res.status = 204; });
       },
       config()},
      {"service failing",
       [this] {
         on_check([](int, const httplib::Request&, httplib::Response& res) { res.status = 503; });
       },
       config()},
      {"signature not verifying", [this] { answer_manifest(manifest()); }, wrong_key},
  };
  for (const auto& c : cases) {
    c.arrange();
    ::testing::internal::CaptureStderr();
    StartupCheckSteps steps{[](std::chrono::nanoseconds) {},
                            [&] { return prepare(c.updater_config); }};
    zorvik::update::startup_update_check_with(steps);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_TRUE(sent_events("zorvik-update-ready").empty()) << c.name;
    EXPECT_FALSE(state.snapshot().has_value()) << c.name;
  }
  // A page's "prepare" afterwards starts from the beginning, with its own events.
  answer_manifest(manifest());
  auto page = prepare();
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(sent_events("zorvik-update-ready").size(), 1u);
}

TEST_F(StartupCheck, APagePrepareDuringTheDelayMeansOneDownloadInAll) {
  start([this] { return prepare(); });
  auto page = prepare();  // the page's call, while the start-up thread sleeps
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(downloads.load(), 1);
  const auto events_after_page = [this] {
    std::lock_guard lock(sent_mutex);
    return sent.size();
  }();
  delay_over.set_value();
  startup.join();
  // The start-up run found the page's package: no request, no event of its own.
  EXPECT_EQ(checks.load(), 1);
  EXPECT_EQ(downloads.load(), 1);
  EXPECT_EQ(sent.size(), events_after_page);
  EXPECT_EQ(sent_events("zorvik-update-ready").size(), 1u);
}

TEST_F(StartupCheck, APagePrepareDuringTheStartupRunWaitsAndSendsNothingItself) {
  // The start-up run's check is answered once the page's run waits for the lock.
  on_check([this](int, const httplib::Request&, httplib::Response& res) {
    EXPECT_TRUE(test_support::poll_until([&] { return state.prepare_lock().waiters() == 1; }));
    res.set_content(manifest().dump(), "application/json");
  });
  start([this] { return prepare(); });
  delay_over.set_value();
  ASSERT_TRUE(test_support::poll_until([&] { return state.prepare_lock().busy(); }));
  auto page = prepare();
  startup.join();
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page->dump(), zorvik::update::ready_status("0.3.0", "新版本").dump());
  EXPECT_EQ(downloads.load(), 1);
  // One series of progress events and one ready event, all from the start-up thread.
  ASSERT_EQ(sent_events("zorvik-update-ready").size(), 1u);
  for (const auto& e : sent) EXPECT_EQ(e.thread, startup_thread) << e.name;
}

}  // namespace
