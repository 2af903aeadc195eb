/*
 * Drives the app core through a fake engine that records the operations it performs, and checks
 * request order, queries, window builds, the loop's lifetime and events. The test body runs off
 * the loop thread: it sends requests through app and webview handles, calls drain() so the loop
 * works off what is queued, then compares recorded ops, window state or page events. Where the
 * order between a request and the loop matters, a LoopHold keeps the loop busy until a known
 * number of requests is waiting. Ops accumulate in the harness, so tests that compare the whole
 * list clear it after startup.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "platform/app_core.h"

namespace platform::testing {
namespace {

using fake::Harness;
using fake::Op;

// Keeps the recorded order, so callers can check the sequence of one kind while ignoring the other
// operations around it.
std::vector<Op> ops_of(const Harness& harness, std::string_view kind) {
  std::vector<Op> out;
  for (const auto& op : harness.ops())
    if (op.kind == kind) out.push_back(op);
  return out;
}

// The four senders interleave freely, so only the order within one sender is checked. Each title
// carries its sender and a running number for this.
TEST(Queue, RequestsFromEachThreadArriveInOrder) {
  Harness harness(builder_with_windows({"main"}), test_context(default_table()));
  harness.drain();
  const auto main = harness.app().webview_by_label("main");
  ASSERT_TRUE(main);
  constexpr int THREADS = 4;
  constexpr int EACH = 200;
  std::vector<std::thread> senders;
  for (int t = 0; t < THREADS; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i)
        EXPECT_TRUE(main->set_title(std::to_string(t) + ":" + std::to_string(i)));
    });
  }
  // set_title only queues from these threads. Joining first guarantees that all 800 requests are
  // in the queue before drain() waits for them.
  for (auto& s : senders) s.join();
  harness.drain();
  // next[t] is both the count of titles seen from sender t and the number its next title must
  // carry.
  std::vector<int> next(THREADS, 0);
  for (const auto& op : ops_of(harness, "set_title")) {
    const int t = std::stoi(op.arg.substr(0, op.arg.find(':')));
    // With title "2:17", t is 2 and 17 must equal next[2], which then becomes 18. A lost, repeated
    // or swapped title breaks the match.
    EXPECT_EQ(std::stoi(op.arg.substr(op.arg.find(':') + 1)), next[t]++) << op.arg;
  }
  // The loop above can't notice titles missing from the end of a sender's run, so the totals are
  // checked as well.
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(next[t], EACH);
}

TEST(Queue, LoopThreadRequestsRunAtOnceAndOneSenderKeepsItsOrder) {
  Harness harness(builder_with_windows({"main"}), test_context(default_table()));
  const auto main = harness.app().webview_by_label("main");
  ASSERT_TRUE(main);
  std::promise<std::size_t> seen;
  // The op count is read inside the task, directly after set_title and without a drain. A count of
  // 1 therefore means the request was carried out before the call returned; had it been queued,
  // the count would be 0. Clearing inside the task keeps the window's creation out of the count.
  ASSERT_TRUE(harness.app().run_on_loop([&] {
    harness.clear_ops();
    main->set_title("now");
    seen.set_value(harness.ops().size());
  }));
  // Waiting here also keeps the locals that the task captured by reference alive until it has used
  // them.
  EXPECT_EQ(seen.get_future().get(), 1u);

  harness.clear_ops();
  main->set_title("Workspace");
  main->set_resizable(true);
  main->set_inner_size({1280, 860});
  main->center();
  main->show();
  main->focus();
  main->eval("1+1");
  main->hide();
  harness.drain();
  // The size is recorded as width, "x", height, and operations without an argument record an empty
  // string. The whole list is compared, so an extra or merged operation fails too.
  const std::vector<Op> expected{{"set_title", "main", "Workspace"},
                                 {"set_resizable", "main", "true"},
                                 {"set_inner_size", "main", "1280x860"},
                                 {"center", "main", ""},
                                 {"show", "main", ""},
                                 {"focus", "main", ""},
                                 {"eval", "main", "1+1"},
                                 {"hide", "main", ""}};
  EXPECT_EQ(harness.ops(), expected);
  const auto window = harness.window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, "Workspace");
  // show() and hide() were both applied in turn, and the later one decides the final state.
  EXPECT_FALSE(window->visible);
  EXPECT_EQ(window->size.width, 1280);
}

TEST(Query, CurrentUrlFollowsThePageAndReportsReadFailures) {
  Harness harness(builder_with_windows({"main"}), test_context(default_table()));
  const auto main = harness.app().webview_by_label("main");
  ASSERT_TRUE(main);
  // A query waits for the loop's answer, so no drain is needed before looking at the result.
  auto url = main->current_url();
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, PAGE);
  harness.set_url("main", "https://pages.test/login?x=1");
  EXPECT_EQ(*main->current_url(), "https://pages.test/login?x=1");
  // A failed read must surface as an error, not as the last URL that was read successfully.
  harness.fail_url_reads("main", true);
  EXPECT_FALSE(main->current_url());
}

TEST(Query, VanishedWindowFailsAtOnceAndItsRequestsAreDropped) {
  Harness harness(builder_with_windows({"main", "sync"}), test_context(default_table()));
  const auto sync = harness.app().webview_by_label("sync");
  ASSERT_TRUE(sync);
  // The handle outlives its window. From here on, lookups by label and by handle must both come
  // back empty.
  harness.close_window("sync");
  EXPECT_FALSE(harness.app().webview_by_label("sync"));
  EXPECT_FALSE(harness.app().window_of(*sync));
  EXPECT_FALSE(harness.app().is_webview_window(*sync));

  // Dropped when the loop reaches it, so the reply fails instead of hanging.
  auto query = std::async(std::launch::async, [&] { return sync->current_url(); });
  ASSERT_EQ(query.wait_for(test_support::HANG_LIMIT), std::future_status::ready);
  EXPECT_FALSE(query.get());

  // Unlike a query, a one-way request reports only that it was accepted for the queue. It returns
  // true even for a closed window, and the empty op list shows that it had no effect.
  harness.clear_ops();
  EXPECT_TRUE(sync->set_title("ignored"));  // queued, then dropped on the loop
  EXPECT_TRUE(sync->show());
  harness.drain();
  EXPECT_TRUE(harness.ops().empty());
}

TEST(Query, PendingQueryFailsWhenItsWindowClosesFirst) {
  Harness harness(builder_with_windows({"main", "sync"}), test_context(default_table()));
  const auto sync = harness.app().webview_by_label("sync");
  ASSERT_TRUE(sync);
  // Hold the loop until the query is queued, then let the engine report the close
  // before the loop reaches the query.
  AppCore& core = core_of(harness.app());
  // The callback runs on the loop when the hold is released, ahead of anything queued meanwhile.
  // The id is taken by value, so the callback does not depend on the handle.
  LoopHold hold(harness.app(), [&core, id = sync->id()] { core.on_window_closed(id); });
  auto query = std::async(std::launch::async, [&] { return sync->current_url(); });
  // Without this wait the close could run before the query was even sent, and the case of a query
  // already pending would not be exercised.
  ASSERT_TRUE(hold.wait_queued(1));
  hold.release();
  ASSERT_EQ(query.wait_for(test_support::HANG_LIMIT), std::future_status::ready);
  const auto url = query.get();
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "window not found");
}

TEST(Query, PendingRequestsFailWhenTheLoopEnds) {
  // Held by pointer so the harness can be destroyed in the middle of the test while the handles
  // taken from it are still used.
  auto harness =
      std::make_unique<Harness>(builder_with_windows({"main"}), test_context(default_table()));
  const auto main = harness->app().webview_by_label("main");
  ASSERT_TRUE(main);
  // The held task closes the last window, which ends the loop before it reaches
  // the two requests queued behind it.
  AppCore& core = core_of(harness->app());
  LoopHold hold(harness->app(), [&core, id = main->id()] { core.on_window_closed(id); });
  auto query = std::async(std::launch::async, [&] { return main->current_url(); });
  // A separate handle lets the build call go on without reaching through the harness.
  const AppHandle app = harness->app();
  auto build =
      std::async(std::launch::async, [&] { return app.build_window(window_options("late")); });
  // The two requests are the URL query and the build. Both must be behind the held task, or they
  // might be sent only after the loop has ended.
  ASSERT_TRUE(hold.wait_queued(2));
  hold.release();
  ASSERT_EQ(query.wait_for(test_support::HANG_LIMIT), std::future_status::ready);
  ASSERT_EQ(build.wait_for(test_support::HANG_LIMIT), std::future_status::ready);
  EXPECT_EQ(harness->wait_exit(test_support::HANG_LIMIT), std::optional<int>(0));
  // Both futures are ready by now, so no request is still running when the harness goes away. The
  // calls below then show that the remaining handles report failure instead of blocking.
  harness.reset();
  EXPECT_FALSE(query.get());
  EXPECT_FALSE(build.get());
  // After the end nothing is queued and nothing waits.
  EXPECT_FALSE(main->set_title("x"));
  EXPECT_FALSE(main->current_url());
  EXPECT_FALSE(main->app().emit("e", 1));
}

TEST(Build, LabelsAreCheckedAndUnique) {
  Harness harness(builder_with_windows({"main"}), test_context(default_table()));
  const auto app = harness.app();
  // A label already in use is refused with an error that names it, and the existing window stays.
  auto taken = app.build_window(window_options("main"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "a webview with label `main` already exists");
  auto invalid = app.build_window(window_options("bad label"));
  ASSERT_FALSE(invalid);
  EXPECT_NE(invalid.error().find("bad label"), std::string::npos);

  // Only the next build fails. The later build of the same label succeeds, which shows that a
  // failed attempt does not keep the label reserved.
  harness.fail_next_build("engine says no");
  auto failed = app.build_window(window_options("sync"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "engine says no");
  EXPECT_FALSE(app.webview_by_label("sync"));

  auto built = app.build_window(window_options("sync", "https://pages.test/sync"));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->label(), "sync");
  const auto found = app.webview_by_label("sync");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id(), built->id());
  ASSERT_TRUE(app.window_of(*found));
  EXPECT_TRUE(app.is_webview_window(*app.window_of(*found)));

  // Closing frees the label, but the new window gets a different id, so a handle to the old window
  // can be told apart from one to its successor.
  harness.close_window("sync");
  auto again = app.build_window(window_options("sync"));
  ASSERT_TRUE(again);
  EXPECT_NE(again->id(), built->id());
}

// Eight threads race for one label. Checking the label and claiming it must act as one step, or
// two builds could both find it free.
TEST(Build, ConcurrentBuildsOfOneLabelMakeOneWindow) {
  Harness harness(builder_with_windows({"main"}), test_context(default_table()));
  std::atomic<int> built{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (harness.app().build_window(window_options("sync"))) ++built;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(built.load(), 1);
  // One creation is "main" from startup and the other is the winning build, so the seven losers
  // never reached the engine.
  EXPECT_EQ(ops_of(harness, "create").size(), 2u);
}

TEST(Build, WindowsGetTheBridgeFirstAndTheDefaultIcon) {
  auto context = test_context(default_table());
  // A single pixel, whose four RGBA bytes are enough to recognise this icon on the window.
  context.default_icon = Icon{1, 1, {1, 2, 3, 4}};
  Harness harness(builder_with_windows({"main"}), context);
  harness.drain();
  const auto window = harness.window("main");
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->icon);
  EXPECT_EQ(window->icon->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  // The page API in the page's world never holds the key; its channel, in the
  // bridge's own world, does.
  ASSERT_EQ(window->platform_scripts.size(), 2u);
  // The order of installation is part of the check: the page API comes first and its channel
  // second.
  const auto& bridge = window->platform_scripts[0];
  const auto& channel = window->platform_scripts[1];
  EXPECT_TRUE(bridge.main_frame_only);
  EXPECT_TRUE(channel.main_frame_only);
  EXPECT_EQ(bridge.world, "");
  EXPECT_EQ(channel.world, BRIDGE_WORLD);
  EXPECT_NE(bridge.source.find("\"__TEST_IPC__\""), std::string::npos);
  EXPECT_EQ(bridge.source.find(harness.invoke_key_for_tests()), std::string::npos);
  EXPECT_NE(channel.source.find(harness.invoke_key_for_tests()), std::string::npos);
  // A remaining "{{" would mean that a placeholder in the script's template was not filled in.
  EXPECT_EQ(bridge.source.find("{{"), std::string::npos);
  EXPECT_EQ(channel.source.find("{{"), std::string::npos);
  EXPECT_EQ(harness.ops().front(), (Op{"create", "main", PAGE}));
}

TEST(Loop, ClosingTheLastWindowEndsTheLoopWithZero) {
  Harness harness(builder_with_windows({"main", "sync"}), test_context(default_table()));
  harness.drain();
  harness.close_window("main");
  harness.drain();
  // A zero timeout only polls. The drain before it ensures that the loop has handled the first
  // close, so an empty result means it is still running with one window left.
  EXPECT_FALSE(harness.wait_exit(0ms));
  harness.close_window("sync");
  EXPECT_EQ(harness.wait_exit(test_support::HANG_LIMIT), 0);
}

TEST(Loop, SetupHookRunsOnceOnTheLoopThreadBeforeQueuedRequests) {
  // Atomic because the hook writes these on the loop thread while the test reads them from its
  // own.
  std::atomic<int> runs{0};
  std::atomic<bool> on_loop{false};
  Builder builder;
  builder.setup([&](AppHandle app) -> util::Result<void> {
    ++runs;
    on_loop = app.on_loop_thread();
    return {};
  });
  Harness harness(std::move(builder), test_context(default_table()));
  harness.drain();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(on_loop.load());
  EXPECT_FALSE(harness.app().on_loop_thread());
}

TEST(LoopDeathTest, SetupHookErrorIsFatalWith101) {
  // The threadsafe style runs the death test in a freshly started process instead of a bare fork,
  // which matters because the harness runs a loop thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The hook fails on the loop thread, so the statement waits in wait_exit() to keep the child
  // alive until that thread ends the process. Both the exit code and the message on stderr must
  // match.
  EXPECT_EXIT(
      {
        Builder builder;
        builder.setup([](AppHandle) -> util::Result<void> { return util::err("no display"); });
        Harness harness(std::move(builder), test_context(default_table()));
        harness.wait_exit(test_support::HANG_LIMIT);
      },
      ::testing::ExitedWithCode(101),
      "Failed to setup app: error encountered during setup hook: no display\n");
}

TEST(LoopDeathTest, LoopThreadOnlyCallsFromAnotherThreadStopADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out of this build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child calls event_registry() from its main thread, which is not the loop thread, and the
  // assertion's text must appear on stderr.
  EXPECT_DEATH(
      {
        Harness harness(builder_with_windows({"main"}), test_context(default_table()));
        harness.drain();
        (void)core_of(harness.app()).event_registry();
      },
      "event-loop thread only");
#endif
}

TEST(App, BeforeExitHidesEveryWindowAndResourceDirIsTheExecutablesFolder) {
  Harness harness(builder_with_windows({"main", "sync"}), test_context(default_table()));
  harness.drain();
  harness.clear_ops();
  // Called off the loop thread, so the hides are queued and need the drain before they can be
  // compared.
  harness.app().before_exit();
  harness.drain();
  EXPECT_EQ(harness.ops(), (std::vector<Op>{{"hide", "main", ""}, {"hide", "sync", ""}}));

  const auto dir = harness.app().resource_dir();
  ASSERT_TRUE(dir);
  // The expected folder is that of the running test binary, read through Linux's /proc and with
  // symbolic links resolved.
  EXPECT_EQ(*dir, std::filesystem::canonical("/proc/self/exe").parent_path().string());
}

// --- events -----------------------------------------------------------------

fake::Answer listen(Harness& harness, std::string label, std::string event, int handler) {
  // Waits for the page's invoke to be answered. On success the value is the handler number itself,
  // which later serves as the event id for unlisten.
  return get(harness.invoke(label, "plugin:event|listen",
                            nlohmann::json{{"event", event}, {"handler", handler}}));
}

TEST(Events, ReachListeningPagesOnlyInOrder) {
  Harness harness(builder_with_windows({"main", "sync"}), test_context(default_table()));
  const auto app = harness.app();
  // The result says that the event was accepted, not that a page received it. The count of 100
  // below confirms that this one never arrived.
  EXPECT_TRUE(app.emit("progress", 0));  // before anyone listens: lost
  const auto answer = listen(harness, "main", "progress", 7);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, 7);
  ASSERT_TRUE(listen(harness, "sync", "other", 1).ok);

  std::thread sender([&] {
    for (int i = 1; i <= 100; ++i) EXPECT_TRUE(app.emit("progress", i));
  });
  // Joining before the next emit fixes the order between the sender's events and "other".
  sender.join();
  app.emit("other", "x");
  harness.drain();

  const auto main_events = harness.events("main");
  ASSERT_EQ(main_events.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(main_events[i].first, "progress");
    EXPECT_EQ(main_events[i].second, i + 1);
  }
  const auto sync_events = harness.events("sync");
  ASSERT_EQ(sync_events.size(), 1u);
  EXPECT_EQ(sync_events[0].second, "x");
}

// Events waiting for the loop reach each page in one delivery, in order, and keep
// their place among the other requests: those queued before a task are delivered
// before it runs, those queued after it after. On the loop thread an emit is
// carried out at once, as any request made there.
TEST(Events, EachTurnDeliversOnceToEachPageAndKeepsItsPlaceAmongRequests) {
  Harness harness(builder_with_windows({"main", "sync"}), test_context(default_table()));
  const auto app = harness.app();
  const auto main = app.webview_by_label("main");
  ASSERT_TRUE(main);
  for (const char* event : {"a", "b"}) ASSERT_TRUE(listen(harness, "main", event, 1).ok);
  ASSERT_TRUE(listen(harness, "sync", "b", 1).ok);
  harness.clear_ops();
  {
    // Leaving this block ends the hold, so the loop finds all five requests waiting at once.
    LoopHold hold(app);
    app.emit("a", 1);
    app.emit("b", 2);
    main->set_title("between");
    app.emit("a", 3);
    app.emit("b", 4);
    // Each emit counts as a request of its own here, although neighbouring emits are later
    // delivered together: four emits and one title make five.
    ASSERT_TRUE(hold.wait_queued(5));
  }
  harness.drain();
  // Events 1 and 2 form one delivery, "a b" for main and only "b" for sync, which doesn't listen
  // to "a". The title ends that batch, so events 3 and 4 form a second one instead of joining the
  // first.
  const std::vector<Op> expected{{"events", "main", "a b"},
                                 {"events", "sync", "b"},
                                 {"set_title", "main", "between"},
                                 {"events", "main", "a b"},
                                 {"events", "sync", "b"}};
  EXPECT_EQ(harness.ops(), expected);
  const std::vector<std::pair<std::string, nlohmann::json>> main_events{
      {"a", 1}, {"b", 2}, {"a", 3}, {"b", 4}};
  EXPECT_EQ(harness.events("main"), main_events);

  harness.clear_ops();
  // Inside a task there is no batching: the emit is delivered to both pages before the title is
  // set.
  ASSERT_TRUE(app.run_on_loop([&] {
    app.emit("b", 5);
    main->set_title("after");
  }));
  harness.drain();
  const std::vector<Op> at_once{
      {"events", "main", "b"}, {"events", "sync", "b"}, {"set_title", "main", "after"}};
  EXPECT_EQ(harness.ops(), at_once);
}

TEST(Events, UnlistenStopsDeliveryAndBadArgumentsAreRefused) {
  Harness harness(builder_with_windows({"main"}), test_context(default_table()));
  ASSERT_TRUE(listen(harness, "main", "tick", 1).ok);
  // Two handlers on one page for one event. The page still records each emit once, since delivery
  // is per page and not per handler.
  ASSERT_TRUE(listen(harness, "main", "tick", 2).ok);
  harness.app().emit("tick", 1);
  auto unlisten = [&](int id) {
    return get(harness.invoke("main", "plugin:event|unlisten",
                              nlohmann::json{{"event", "tick"}, {"eventId", id}}));
  };
  EXPECT_TRUE(unlisten(1).ok);
  harness.app().emit("tick", 2);  // handler 2 still listens
  EXPECT_TRUE(unlisten(2).ok);
  harness.app().emit("tick", 3);
  harness.drain();
  const auto events = harness.events("main");
  // The first two emits arrive, the second because handler 2 remains. The third finds no listener,
  // which leaves two events.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].second, 2);

  // Arguments are checked in order, event before handler, so the empty object reports only the
  // missing event. The texts are compared exactly because pages receive them as the answer's
  // value.
  const struct {
    nlohmann::json args;
    const char* error;
  } bad[] = {
      {nlohmann::json::object(),
       "invalid args `event` for command `listen`: command listen missing required key event"},
      {{{"event", 5}, {"handler", 1}},
       "invalid args `event` for command `listen`: invalid type: integer `5`, expected a string"},
      {{{"event", "e"}},
       "invalid args `handler` for command `listen`: command listen missing required key handler"},
      {{{"event", "e"}, {"handler", -1}},
       "invalid args `handler` for command `listen`: invalid type: integer `-1`, expected an "
       "unsigned integer"},
      {{{"event", ""}, {"handler", 1}},
       "invalid args `event` for command `listen`: the event name is empty"},
  };
  for (const auto& c : bad) {
    const auto answer = get(harness.invoke("main", "plugin:event|listen", c.args));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.error) << c.args;
  }
  // A raw byte body has no named arguments to read, so it must be refused as well. Only the
  // refusal is checked, not its wording.
  const auto bytes =
      get(harness.invoke("main", "plugin:event|listen", std::vector<std::uint8_t>{1, 2}));
  EXPECT_FALSE(bytes.ok);
}

TEST(Events, EmitNeverWaitsForABusyLoop) {
  Harness harness(builder_with_windows({"main"}), test_context(default_table()));
  ASSERT_TRUE(listen(harness, "main", "e", 1).ok);
  // The loop stays held until every emit has returned: an emit that waited for it
  // would never return.
  LoopHold hold(harness.app());
  auto emits = std::async(std::launch::async, [&] {
    bool all = true;
    // The emit stands left of && so that it is still called after an earlier one has failed.
    for (int i = 0; i < 1000; ++i) all = harness.app().emit("e", i) && all;
    return all;
  });
  const bool returned = emits.wait_for(test_support::HANG_LIMIT) == std::future_status::ready;
  // Released before the assertion: a failed ASSERT leaves the test, and the future from std::async
  // then waits for its thread, which could not finish while the loop was held.
  hold.release();
  ASSERT_TRUE(returned);
  EXPECT_TRUE(emits.get());
  harness.drain();
  // Batching must not drop or merge events: all 1000 arrive even though they piled up behind a
  // held loop.
  EXPECT_EQ(harness.events("main").size(), 1000u);
}

}  // namespace
}  // namespace platform::testing
