// Preparation runs on an in-memory source: what they answer, store and announce,
// in which order, and how concurrent runs share one download through the
// first-come-first-served lock.

#include "update/prepare.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform_fake/harness.h"
#include "support/fake_thread_start.h"
#include "support/fake_update_source.h"
#include "support/wait.h"
#include "update/check.h"
#include "update/program_state.h"
#include "update/status.h"
#include "util/thread.h"

namespace {

using test_support::FakeUpdateSource;
using zorvik::update::UpdateState;

// An event together with the state of the slot and the lock at the moment it was sent. The order
// of storing, announcing and releasing can be checked from these flags afterwards.
struct Event {
  std::string name;
  nlohmann::json payload;
  bool stored_at_emit = false;  // a record was in the slot when the event was sent
  bool lock_held_at_emit = false;
};

// A failure raised inside a run (an exception from one of its steps).
struct Raised : std::runtime_error {
  // Its own type, so the tests can tell this failure from an error answer and from other
  // exceptions.
  Raised() : std::runtime_error("raised inside the run") {}
};

// Fixture that runs prepare_update on a fake source and records what it announces. Runs on several
// threads share the source, the state and the event list; a test steers them through on_emit, the
// source's check hook and start_thread.
class Prepare : public ::testing::Test {
 protected:
  util::Result<nlohmann::json> run() { return run(FakeUpdateSource::built(fake)); }
  util::Result<nlohmann::json> run(const zorvik::update::BuiltSource& source) {
    return zorvik::update::prepare_update(
        source, state,
        [this](std::string_view name, const nlohmann::json& payload) {
          // Sampled inside the callback, while the run is still going on; looking after the run
          // would show the lock already free.
          Event e{std::string(name), payload, state.snapshot().has_value(),
                  state.prepare_lock().busy()};
          // Called before the event is recorded and without the mutex. A hook may therefore call
          // recorded() without a deadlock, and an event whose hook throws is not in the list.
          if (on_emit) on_emit(e);
          std::lock_guard lock(events_mutex);
          events.push_back(std::move(e));
        },
        start_thread);
  }

  // Returns copies in the order of recording; an empty name selects all events.
  std::vector<Event> recorded(std::string_view name = {}) {
    std::lock_guard lock(events_mutex);
    std::vector<Event> out;
    for (auto& e : events) {
      if (name.empty() || e.name == name) out.push_back(e);
    }
    return out;
  }
  void forget_events() {
    std::lock_guard lock(events_mutex);
    events.clear();
  }
  // The bytes a record must hold after a run on the untouched fake: 3000 of them, byte i being (i
  // * 31 + 7) mod 256, so 7, 38, 69 and so on. The sequence repeats after 256 bytes, so a lost or
  // swapped piece would normally show.
  std::string package_text() const {
    std::string text;
    for (int i = 0; i < 3000; ++i) text.push_back(static_cast<char>(i * 31 + 7));
    return text;
  }

  std::shared_ptr<FakeUpdateSource> fake = std::make_shared<FakeUpdateSource>();
  UpdateState state;
  std::function<void(const Event&)> on_emit;
  // Handed over anew at each run, so a test can replace it between two runs.
  util::ThreadStart start_thread = util::start_thread;
  // Guards events, which concurrent runs append to.
  std::mutex events_mutex;
  std::vector<Event> events;
};

// The record must be in the slot before the ready event goes out, so that a listener can act on it
// at once, and the lock is held until the announcement is done.
TEST_F(Prepare, StoresThenAnnouncesThenReleases) {
  auto result = run();
  ASSERT_TRUE(result.ok()) << result.error();
  const auto expected = zorvik::update::ready_status("0.3.0", "新版本");
  EXPECT_EQ(result->dump(), expected.dump());

  const auto all = recorded();
  // Three progress events and the ready event, which must be the last.
  ASSERT_EQ(all.size(), 4u);
  const auto ready = recorded("zorvik-update-ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(all.back().name, "zorvik-update-ready");
  EXPECT_EQ(ready[0].payload, *result);
  EXPECT_TRUE(ready[0].stored_at_emit);
  EXPECT_TRUE(ready[0].lock_held_at_emit);
  EXPECT_FALSE(state.prepare_lock().busy());
  for (const auto& e : recorded("zorvik-update-progress")) EXPECT_FALSE(e.stored_at_emit);

  auto stored = state.snapshot();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->version, "0.3.0");
  EXPECT_EQ(stored->notes, "新版本");
  const std::string package = package_text();
  // Compares the contents, not the pointers.
  EXPECT_TRUE(*stored->bytes ==
              std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size()));

  // A prepared package answers at once: no check, no download, no event.
  auto again = run();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->dump(), expected.dump());
  // Still the one check and the one download of the first run.
  EXPECT_EQ(fake->checks(), 1);
  EXPECT_EQ(fake->downloads(), 1);
  EXPECT_EQ(recorded().size(), all.size());
}

TEST_F(Prepare, ReportsExactProgressPerChunk) {
  const std::string ready =
      R"(zorvik-update-ready {"available":true,"current":"0.2.10","notes":"新版本","ready":true,"target":"windows-x86_64","version":"0.3.0"})";
  // Without an announced size the total is null in the payload, not zero or absent.
  struct Case {
    bool announce_total;
    std::vector<std::string> wire;
  };
  const std::vector<Case> cases = {
      {false,
       {R"(zorvik-update-progress {"downloaded":1000,"total":null,"version":"0.3.0"})",
        R"(zorvik-update-progress {"downloaded":2000,"total":null,"version":"0.3.0"})",
        R"(zorvik-update-progress {"downloaded":2500,"total":null,"version":"0.3.0"})", ready}},
      {true,
       {R"(zorvik-update-progress {"downloaded":1000,"total":2500,"version":"0.3.0"})",
        R"(zorvik-update-progress {"downloaded":2000,"total":2500,"version":"0.3.0"})",
        R"(zorvik-update-progress {"downloaded":2500,"total":2500,"version":"0.3.0"})", ready}},
  };
  for (const auto& c : cases) {
    // The slot must be empty, or the second case would be answered from the first one's record
    // with no progress events at all.
    state.take();
    forget_events();
    // 2500 bytes in chunks of 1000 give running sums of 1000, 2000 and 2500; the last chunk is the
    // short one.
    fake->serve(std::string(2500, 'p'), 1000, c.announce_total);
    auto result = run();
    ASSERT_TRUE(result.ok()) << result.error();
    std::vector<std::string> wire;
    for (const auto& e : recorded()) wire.push_back(e.name + " " + e.payload.dump());
    EXPECT_EQ(wire, c.wire);
  }
}

// The cases run in order on one fake and one state, without a reset between them. A lock left held
// or a record left behind would therefore also spoil the cases that follow.
TEST_F(Prepare, EveryOtherExitStoresNothingAndFreesTheLock) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    zorvik::update::BuiltSource source;
    std::string expected;  // "" = the no-update status
  };
  const auto source = FakeUpdateSource::built(fake);
  const std::vector<Case> cases = {
      {"no update", [this] { fake->offer_nothing(); }, source, ""},
      {"source not built", [] {}, util::err(std::string("更新地址不合法：RelativeUrlWithoutBase")),
       "更新地址不合法：RelativeUrlWithoutBase"},
      {"check fails",
       [this] { fake->fail_check("Could not fetch a valid release JSON from the remote"); }, source,
       "检查更新失败：Could not fetch a valid release JSON from the remote"},
      {"download fails",
       [this] {
         // The case before left the check failing; a new offer makes it succeed again, so the run
         // reaches the download.
         fake->offer("0.3.0");
         fake->fail_download(
             "The signature was created with a different key than the one provided");
       },
       source,
       "下载或校验失败：The signature was created with a different key than the one provided"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto result = run(c.source);
    if (c.expected.empty()) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
      EXPECT_EQ(result->dump(), zorvik::update::no_update_status().dump()) << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), c.expected) << c.name;
    }
    EXPECT_FALSE(state.snapshot().has_value()) << c.name;
    EXPECT_FALSE(state.prepare_lock().busy()) << c.name;
    EXPECT_TRUE(recorded("zorvik-update-ready").empty()) << c.name;
  }
}

TEST_F(Prepare, AThreadThatCannotStartFailsTheRunAndStoresNothing) {
  // Refuses the thread that the run asks for, and the refusal must come back as an error answer,
  // not as an exception.
  test_support::FakeThreadStart refuse({test_support::ThreadAnswer::refuse});
  start_thread = refuse.start();
  auto refused = run();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "下载或校验失败：无法启动校验线程：Resource temporarily unavailable (os error 11)");
  EXPECT_FALSE(state.snapshot().has_value());
  EXPECT_FALSE(state.prepare_lock().busy());
  EXPECT_TRUE(recorded().empty());
  // The thread is asked for before the package is requested, so a refusal costs no download.
  EXPECT_EQ(fake->downloads(), 0);

  // Once threads can be had again, the next run prepares.
  start_thread = util::start_thread;
  auto result = run();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(state.snapshot().has_value());
}

TEST_F(Prepare, ManyAtOnceShareOneDownload) {
  constexpr int RUNS = 8;
  // The first check answers once every other run waits behind the lock.
  fake->on_check([this](int) {
    // The hook runs while the first run holds the lock. Waiting here until the other seven are
    // queued makes sure that they overlap; otherwise a late run could find the finished record and
    // the test would pass without any contention.
    EXPECT_TRUE(
        test_support::poll_until([&] { return state.prepare_lock().waiters() == RUNS - 1; }));
  });
  std::vector<std::future<util::Result<nlohmann::json>>> runs;
  // launch::async gives each run its own thread. A deferred run would not start before get(), and
  // the first check would wait for waiters that never come.
  for (int i = 0; i < RUNS; ++i)
    runs.push_back(std::async(std::launch::async, [this] { return run(); }));
  for (auto& r : runs) {
    auto result = r.get();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->dump(), zorvik::update::ready_status("0.3.0", "新版本").dump());
  }
  // The waiting runs look at the slot after they get the lock and find the record, so they answer
  // ready without a check or an announcement of their own.
  EXPECT_EQ(fake->checks(), 1);
  EXPECT_EQ(fake->downloads(), 1);
  EXPECT_EQ(recorded("zorvik-update-ready").size(), 1u);
  EXPECT_FALSE(state.prepare_lock().busy());
}

TEST_F(Prepare, AFailedRunLetsTheNextOneCheckAgain) {
  // The first check fails once the other run waits behind the lock.
  fake->on_check([this](int n) {
    // The hook receives the number of the check, counted from 1. What it sets on the fake already
    // applies to the check in progress: the first fails, the second finds an offer.
    if (n == 1) {
      EXPECT_TRUE(test_support::poll_until([&] { return state.prepare_lock().waiters() == 1; }));
      fake->fail_check("Could not fetch a valid release JSON from the remote");
    } else {
      fake->offer("0.3.0");
    }
  });
  auto first = std::async(std::launch::async, [this] { return run(); });
  auto second = std::async(std::launch::async, [this] { return run(); });
  auto a = first.get();
  auto b = second.get();
  // Either thread may win the lock, so the results are sorted by outcome, with the failure in a.
  if (a.ok()) std::swap(a, b);  // whichever took the lock first made the failing check
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "检查更新失败：Could not fetch a valid release JSON from the remote");
  ASSERT_TRUE(b.ok()) << b.error();
  // A failure is not shared with the waiting run, which makes its own check and succeeds.
  EXPECT_EQ(fake->checks(), 2);
  EXPECT_EQ(recorded("zorvik-update-ready").size(), 1u);
}

// A failure raised inside a run passes through it: the lock is given back, nothing
// is stored, and the events already sent stand.
TEST_F(Prepare, AFailureRaisedInsideARunGivesTheLockBackAndStoresNothing) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    // How many progress events remain recorded when the exception leaves the run.
    std::size_t progress_standing;
  };
  const std::vector<Case> cases = {
      {"checking", [this] { fake->on_check([](int) { throw Raised(); }); }, 0},
      {"during the download, after a progress event",
       [this] {
         // The hook runs before its event is recorded. The first progress event finds the list
         // empty, passes and is recorded; the second finds one and throws, so exactly one stands.
         on_emit = [this](const Event&) {
           if (!recorded("zorvik-update-progress").empty()) throw Raised();
         };
       },
       1},
  };
  for (const auto& c : cases) {
    // Hooks stay set until replaced, so the ones from the case before are removed first.
    fake->on_check(nullptr);
    on_emit = nullptr;
    forget_events();
    c.arrange();
    EXPECT_THROW((void)run(), Raised) << c.name;
    EXPECT_FALSE(state.prepare_lock().busy()) << c.name;
    EXPECT_FALSE(state.snapshot().has_value()) << c.name;
    EXPECT_EQ(recorded("zorvik-update-progress").size(), c.progress_standing) << c.name;
    EXPECT_TRUE(recorded("zorvik-update-ready").empty()) << c.name;
  }
  // The next run starts over: its own check and its own whole download.
  fake->on_check(nullptr);
  on_emit = nullptr;
  forget_events();
  // The failed runs have counted checks of their own, so the next run is measured by the
  // difference.
  const int checks_before = fake->checks();
  auto result = run();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(fake->checks(), checks_before + 1);
  // The full three again: nothing from the broken download is carried over.
  EXPECT_EQ(recorded("zorvik-update-progress").size(), 3u);
  EXPECT_EQ(recorded("zorvik-update-ready").size(), 1u);
}

TEST_F(Prepare, AWaitingRunGoesOnWhenTheHolderFailsByARaise) {
  // The first check raises once the other run waits behind it.
  fake->on_check([this](int n) {
    if (n == 1) {
      // Raises only when the other run is queued, so that run must be woken by the lock being
      // given back during unwinding.
      EXPECT_TRUE(test_support::poll_until([&] { return state.prepare_lock().waiters() == 1; }));
      throw Raised();
    }
  });
  auto first = std::async(std::launch::async, [this] { return run(); });
  auto second = std::async(std::launch::async, [this] { return run(); });
  int raised = 0;
  int succeeded = 0;
  for (auto* r : {&first, &second}) {
    try {
      // get() rethrows what the run threw on its own thread, so a raise arrives here as an
      // exception and not as an error answer.
      auto result = r->get();
      EXPECT_TRUE(result.ok()) << result.error();
      succeeded += result.ok() ? 1 : 0;
    } catch (const Raised&) {
      ++raised;
    }
  }
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(succeeded, 1);
  // The raise came at the check, before a download; the one counted belongs to the run that
  // succeeded.
  EXPECT_EQ(fake->downloads(), 1);
  EXPECT_FALSE(state.prepare_lock().busy());
}

// The ready event is sent after the record is stored, and a throw from the announcement does not
// undo the store. The caller sees an exception although the package is there for later calls.
TEST_F(Prepare, AFailureWhileAnnouncingLeavesTheNewRecordStored) {
  on_emit = [](const Event& e) {
    if (e.name == "zorvik-update-ready") throw Raised();
  };
  EXPECT_THROW((void)run(), Raised);
  on_emit = nullptr;
  EXPECT_FALSE(state.prepare_lock().busy());
  const auto stored = state.snapshot();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->version, "0.3.0");

  // A check reports it ready, and a prepare answers from it without a download.
  auto checked = zorvik::update::check_update(FakeUpdateSource::built(fake), state);
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_EQ((*checked)["ready"], true);
  // Taken after check_update, which asks the source itself; the prepare that follows must add
  // nothing to it.
  const int checks_before = fake->checks();
  auto again = run();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->dump(), zorvik::update::ready_status("0.3.0", "新版本").dump());
  EXPECT_EQ(fake->checks(), checks_before);
  EXPECT_EQ(fake->downloads(), 1);
}

// Tickets are handed out on arrival, and the lock goes to the waiters in that order, whichever
// thread the scheduler would favour.
TEST(PrepareLock, ServesWaitersInArrivalOrder) {
  zorvik::update::PrepareLock lock;
  std::mutex order_mutex;
  std::vector<int> order;
  // Held by this thread, so that all six queue up before the first is served.
  auto held = lock.acquire();
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      auto guard = lock.acquire();
      std::lock_guard g(order_mutex);
      // The guard is still held here, since it is destroyed last, so the numbers are appended in
      // the order in which the lock was granted.
      order.push_back(i);
    });
    // Each thread has its ticket before the next one starts.
    EXPECT_TRUE(test_support::poll_until([&] { return lock.waiters() == std::uint64_t(i) + 1; }));
  }
  // Lets the first waiter in; from then on each thread passes the lock to the next when its guard
  // goes out of scope.
  held.release();
  held.release();  // a second release does nothing
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(lock.busy());
}

// A snapshot leaves the record in the slot, while a take removes it, and a second take finds
// nothing. Both hand out the package by shared pointer, so a reader keeps its bytes after the slot
// is emptied.
TEST(UpdateStateSlot, CopiesShareBytesAndTakesEmpty) {
  UpdateState state;
  EXPECT_FALSE(state.snapshot().has_value());
  const std::uint8_t three[] = {1, 2, 3};
  auto bytes = std::make_shared<const util::MappedBytes>(util::MappedBytes::copy_of(three).value());
  state.store({"1.0.0", "", bytes});
  auto copy = state.snapshot();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->bytes.get(), bytes.get());  // shared, not copied
  EXPECT_EQ(copy->notes, "");
  auto taken = state.take();
  ASSERT_TRUE(taken.has_value());
  EXPECT_FALSE(state.snapshot().has_value());
  EXPECT_FALSE(state.take().has_value());
  EXPECT_EQ(copy->version, "1.0.0");  // the copy outlives the take
}

}  // namespace
