// Preparation runs: what they answer, store and announce, in which order, and how
// concurrent runs share one download through the first-come-first-served lock.

#include "update/prepare.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform_fake/harness.h"
#include "service_fixture.h"
#include "support/wait.h"
#include "update/check.h"
#include "update/program_state.h"
#include "update/status.h"
#include "util/os_error.h"
#include "util/thread.h"

namespace {

using namespace std::chrono_literals;
using zorvik::update::PrepareContext;
using zorvik::update::UpdateState;

struct Event {
  std::string name;
  nlohmann::json payload;
  bool stored_at_emit = false;  // a record was in the slot when the event was sent
  bool lock_held_at_emit = false;
};

class Prepare : public test_support::UpdateService {
 protected:
  util::Result<nlohmann::json> run() { return run(config()); }

  util::Result<nlohmann::json> run(zorvik::update::UpdaterConfig updater_config) {
    PrepareContext context{state,
                           [this, updater_config] {
                             ++updaters_built;
                             if (on_build) on_build();
                             return zorvik::update::build_updater(updater_config);
                           },
                           [this](std::string_view name, const nlohmann::json& payload) {
                             Event e{std::string(name), payload, state.snapshot().has_value(),
                                     state.prepare_lock().busy()};
                             if (on_emit) on_emit(e);
                             std::lock_guard lock(events_mutex);
                             events.push_back(std::move(e));
                           },
                           start_thread};
    return zorvik::update::prepare_update_with(context);
  }

  std::vector<Event> recorded() {
    std::lock_guard lock(events_mutex);
    return events;
  }
  std::vector<Event> recorded(std::string_view name) {
    std::vector<Event> out;
    for (auto& e : recorded()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // Serves the package in three pieces, each only once the run has reported the
  // one before, so that every piece arrives as a chunk of its own.
  void serve_in_pieces() {
    package.resize(3000);
    server.http().Get("/pieces", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
            if (offset >= package.size()) {
              sink.done();
              return true;
            }
            const std::size_t piece = package.size() / 3;
            const auto reported = [&] {
              return recorded("zorvik-update-progress").size() >= offset / piece;
            };
            // A client that gave up, or the end of the test, ends the wait too.
            test_support::poll_until([&] { return stopping || !sink.is_writable() || reported(); });
            if (!reported()) return false;
            return sink.write(reinterpret_cast<const char*>(package.data()) + offset, piece);
          });
    });
    auto body = manifest();
    body["platforms"]["windows-x86_64"]["url"] = server.url("/pieces");
    answer_manifest(body);
  }

  // The handlers use this fixture's members: stop them before the members go.
  ~Prepare() override {
    stopping = true;
    server.stop();
  }

  std::atomic<bool> stopping{false};
  UpdateState state;
  // Run inside the run's own steps; a throw there is a failure raised inside it.
  std::function<void()> on_build;
  std::function<void(const Event&)> on_emit;
  std::atomic<int> updaters_built{0};
  util::ThreadStart start_thread = util::start_thread;
  std::mutex events_mutex;
  std::vector<Event> events;
};

TEST_F(Prepare, StoresThenAnnouncesThenReleases) {
  auto result = run();
  ASSERT_TRUE(result.ok()) << result.error();
  const auto expected = zorvik::update::ready_status("0.3.0", "新版本");
  EXPECT_EQ(result->dump(), expected.dump());

  const auto all = recorded();
  ASSERT_GE(all.size(), 2u);
  const auto ready = recorded("zorvik-update-ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(all.back().name, "zorvik-update-ready");
  EXPECT_EQ(ready[0].payload, *result);
  EXPECT_TRUE(ready[0].stored_at_emit);
  EXPECT_TRUE(ready[0].lock_held_at_emit);
  EXPECT_FALSE(state.prepare_lock().busy());

  std::uint64_t previous = 0;
  const auto progress = recorded("zorvik-update-progress");
  for (const auto& e : progress) {
    EXPECT_FALSE(e.stored_at_emit);
    const auto downloaded = e.payload["downloaded"].get<std::uint64_t>();
    EXPECT_GT(downloaded, previous);
    previous = downloaded;
    EXPECT_EQ(e.payload["total"], package.size());
    EXPECT_EQ(e.payload["version"], "0.3.0");
  }
  EXPECT_EQ(previous, package.size());

  auto stored = state.snapshot();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->version, "0.3.0");
  EXPECT_EQ(stored->notes, "新版本");
  EXPECT_EQ(*stored->bytes, package);

  // A prepared package answers at once: no request, no event, no updater.
  const int checks_before = checks;
  const auto events_before = recorded().size();
  auto again = run();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->dump(), expected.dump());
  EXPECT_EQ(checks.load(), checks_before);
  EXPECT_EQ(recorded().size(), events_before);
  EXPECT_EQ(updaters_built.load(), 1);
}

TEST_F(Prepare, ReportsExactProgressPerChunk) {
  serve_in_pieces();
  auto result = run();
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<std::string> wire;
  for (const auto& e : recorded()) wire.push_back(e.name + " " + e.payload.dump());
  EXPECT_EQ(
      wire,
      (std::vector<std::string>{
          R"(zorvik-update-progress {"downloaded":1000,"total":null,"version":"0.3.0"})",
          R"(zorvik-update-progress {"downloaded":2000,"total":null,"version":"0.3.0"})",
          R"(zorvik-update-progress {"downloaded":3000,"total":null,"version":"0.3.0"})",
          R"(zorvik-update-ready {"available":true,"current":"0.2.10","notes":"新版本","ready":true,"target":"windows-x86_64","version":"0.3.0"})",
      }));
}

TEST_F(Prepare, EveryOtherExitStoresNothingAndFreesTheLock) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    zorvik::update::UpdaterConfig config;
    std::string expected;  // "" = the no-update status
  };
  auto bad_endpoint = config();
  bad_endpoint.endpoint = "not a url";
  auto wrong_key = config();
  wrong_key.settings.public_key = test_support::TestKey::generate().public_key_base64();
  auto with_credentials = manifest();
  with_credentials["platforms"]["windows-x86_64"]["url"] = "https://admin:hunter2@127.0.0.1:1/pkg";

  const std::vector<Case> cases = {
      {"no update",
       [this] {
         on_check([](int, const httplib::Request&, httplib::Response& res) { res.status = 204; });
       },
       config(), ""},
      {"not newer", [this] { answer_manifest(manifest("0.2.10")); }, config(), ""},
      {"builder", [] {}, bad_endpoint, "更新地址不合法：RelativeUrlWithoutBase"},
      {"status",
       [this] {
         on_check([](int, const httplib::Request&, httplib::Response& res) { res.status = 500; });
       },
       config(), "检查更新失败：Could not fetch a valid release JSON from the remote"},
      {"wrong types",
       [this] {
         answer_manifest({{"version", {1, 2}}});
       },
       config(), "检查更新失败：invalid type: sequence, expected a string"},
      {"signature", [this] { answer_manifest(manifest()); }, wrong_key,
       "下载或校验失败：The signature was created with a different key than the one provided"},
      {"credentials", [&] { answer_manifest(with_credentials); }, config(),
       "下载或校验失败：error sending request for url (https://127.0.0.1:1/pkg)"},
      {"missing signature",
       [this] {
         auto m = manifest();
         m["platforms"]["windows-x86_64"].erase("signature");
         answer_manifest(m);
       },
       config(), "检查更新失败：missing field `signature`"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto result = run(c.config);
    if (c.expected.empty()) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
      EXPECT_EQ(result->dump(), zorvik::update::no_update_status().dump()) << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), c.expected) << c.name;
      EXPECT_EQ(result.error().find("hunter2"), std::string::npos);
    }
    EXPECT_FALSE(state.snapshot().has_value()) << c.name;
    EXPECT_FALSE(state.prepare_lock().busy()) << c.name;
    EXPECT_TRUE(recorded("zorvik-update-ready").empty()) << c.name;
  }
}

TEST_F(Prepare, AThreadThatCannotStartFailsTheRunAndStoresNothing) {
  start_thread = [](std::function<void()>, const util::ThreadOptions&) {
    return util::Result<util::Thread>(util::err(util::os_error_text(EAGAIN)));
  };
  auto refused = run();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "下载或校验失败：无法启动校验线程：Resource temporarily unavailable (os error 11)");
  EXPECT_FALSE(state.snapshot().has_value());
  EXPECT_FALSE(state.prepare_lock().busy());
  EXPECT_TRUE(recorded().empty());
  EXPECT_EQ(downloads.load(), 0);

  // Once threads can be had again, the next run prepares.
  start_thread = util::start_thread;
  auto result = run();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(state.snapshot().has_value());
}

TEST_F(Prepare, ManyAtOnceShareOneDownload) {
  constexpr int RUNS = 8;
  // The first check is answered once every other run waits behind the lock.
  on_check([this](int, const httplib::Request&, httplib::Response& res) {
    EXPECT_TRUE(
        test_support::poll_until([&] { return state.prepare_lock().waiters() == RUNS - 1; }));
    res.set_content(manifest().dump(), "application/json");
  });
  std::vector<std::future<util::Result<nlohmann::json>>> runs;
  for (int i = 0; i < RUNS; ++i)
    runs.push_back(std::async(std::launch::async, [this] { return run(); }));
  for (auto& r : runs) {
    auto result = r.get();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->dump(), zorvik::update::ready_status("0.3.0", "新版本").dump());
  }
  EXPECT_EQ(checks.load(), 1);
  EXPECT_EQ(downloads.load(), 1);
  EXPECT_EQ(updaters_built.load(), 1);
  EXPECT_EQ(recorded("zorvik-update-ready").size(), 1u);
  EXPECT_FALSE(state.prepare_lock().busy());
}

TEST_F(Prepare, AFailedRunLetsTheNextOneCheckAgain) {
  // The first check fails once the other run waits behind the lock.
  on_check([this](int n, const httplib::Request&, httplib::Response& res) {
    if (n == 1) {
      EXPECT_TRUE(test_support::poll_until([&] { return state.prepare_lock().waiters() == 1; }));
      res.status = 503;
      return;
    }
    res.set_content(manifest().dump(), "application/json");
  });
  auto first = std::async(std::launch::async, [this] { return run(); });
  auto second = std::async(std::launch::async, [this] { return run(); });
  auto a = first.get();
  auto b = second.get();
  if (a.ok()) std::swap(a, b);  // whichever took the lock first made the failing check
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "检查更新失败：Could not fetch a valid release JSON from the remote");
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(checks.load(), 2);
  EXPECT_EQ(recorded("zorvik-update-ready").size(), 1u);
}

// A failure raised inside a run (here an exception from one of its steps) passes
// through it: the lock is given back, nothing is stored, and the events already
// sent stand.
struct Raised : std::runtime_error {
  Raised() : std::runtime_error("raised inside the run") {}
};

TEST_F(Prepare, AFailureRaisedInsideARunGivesTheLockBackAndStoresNothing) {
  serve_in_pieces();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::size_t progress_standing;
  };
  const std::vector<Case> cases = {
      {"building the updater", [this] { on_build = [] { throw Raised(); }; }, 0},
      {"during the download, after a progress event",
       [this] {
         on_emit = [this](const Event&) {
           if (!recorded("zorvik-update-progress").empty()) throw Raised();
         };
       },
       1},
  };
  for (const auto& c : cases) {
    on_build = nullptr;
    on_emit = nullptr;
    {
      std::lock_guard lock(events_mutex);
      events.clear();
    }
    c.arrange();
    EXPECT_THROW((void)run(), Raised) << c.name;
    EXPECT_FALSE(state.prepare_lock().busy()) << c.name;
    EXPECT_FALSE(state.snapshot().has_value()) << c.name;
    EXPECT_EQ(recorded("zorvik-update-progress").size(), c.progress_standing) << c.name;
    EXPECT_TRUE(recorded("zorvik-update-ready").empty()) << c.name;
  }
  // The next run starts over: its own check and its own whole download.
  on_build = nullptr;
  on_emit = nullptr;
  {
    std::lock_guard lock(events_mutex);
    events.clear();
  }
  const int checks_before = checks;
  auto result = run();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(checks.load(), checks_before + 1);
  EXPECT_EQ(recorded("zorvik-update-progress").size(), 3u);
  EXPECT_EQ(recorded("zorvik-update-ready").size(), 1u);
}

TEST_F(Prepare, AWaitingRunGoesOnWhenTheHolderFailsByARaise) {
  // The first run to build an updater fails once the other waits behind it.
  std::atomic<int> builds{0};
  on_build = [&] {
    if (++builds == 1) {
      EXPECT_TRUE(test_support::poll_until([&] { return state.prepare_lock().waiters() == 1; }));
      throw Raised();
    }
  };
  auto first = std::async(std::launch::async, [this] { return run(); });
  auto second = std::async(std::launch::async, [this] { return run(); });
  int raised = 0;
  int succeeded = 0;
  for (auto* r : {&first, &second}) {
    try {
      auto result = r->get();
      EXPECT_TRUE(result.ok()) << result.error();
      succeeded += result.ok() ? 1 : 0;
    } catch (const Raised&) {
      ++raised;
    }
  }
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(succeeded, 1);
  EXPECT_EQ(checks.load(), 1);  // only the run that went on asked the service
  EXPECT_EQ(downloads.load(), 1);
  EXPECT_FALSE(state.prepare_lock().busy());
}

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

  // A check reports it ready, and a prepare answers from it without a request.
  auto checked = zorvik::update::check_update_with(
      state, [this] { return zorvik::update::build_updater(config()); });
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_EQ((*checked)["ready"], true);
  const int checks_before = checks;
  auto again = run();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->dump(), zorvik::update::ready_status("0.3.0", "新版本").dump());
  EXPECT_EQ(checks.load(), checks_before);
  EXPECT_EQ(downloads.load(), 1);
}

TEST(PrepareLock, ServesWaitersInArrivalOrder) {
  zorvik::update::PrepareLock lock;
  std::mutex order_mutex;
  std::vector<int> order;
  auto held = lock.acquire();
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      auto guard = lock.acquire();
      std::lock_guard g(order_mutex);
      order.push_back(i);
    });
    // Each thread has its ticket before the next one starts.
    EXPECT_TRUE(test_support::poll_until([&] { return lock.waiters() == std::uint64_t(i) + 1; }));
  }
  held.release();
  held.release();  // a second release does nothing
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(lock.busy());
}

TEST(UpdateStateSlot, CopiesShareBytesAndTakesEmpty) {
  UpdateState state;
  EXPECT_FALSE(state.snapshot().has_value());
  const std::uint8_t three[] = {1, 2, 3};
  auto bytes = test_support::shared_bytes(three);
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

class NoGrants final : public platform::AccessAuthority {
 public:
  std::vector<std::size_t> matching_grants(const platform::AccessRequest&) const override {
    return {};
  }
  bool has_app_manifest() const override { return true; }
};

TEST(UpdateStateAccess, FindsTheProgramStateOrFailsLoudly) {
  auto context = platform::PlatformContext{};
  context.authority = std::make_shared<NoGrants>();
  context.identifier = "test.update";
  context.page_api_name = "__TEST_IPC__";
  {
    platform::Builder builder;
    builder.state(std::make_unique<zorvik::update::ProgramState>());
    platform::fake::Harness harness(std::move(builder), context);
    auto& a = zorvik::update::update_state(harness.app());
    auto& b = zorvik::update::update_state(harness.app());
    EXPECT_EQ(&a, &b);
  }
  {
    platform::Builder builder;
    builder.state(std::make_unique<platform::AppState>());
    platform::fake::Harness harness(std::move(builder), context);
    try {
      (void)zorvik::update::update_state(harness.app());
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "state() called before manage() for zorvik_desktop::UpdateState");
    }
  }
}

}  // namespace
