// A listener belongs to the document that made it: these pin when it ends and
// what an event reaches, on the fake engine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "util/fail_fast_new.h"

namespace platform::testing {
namespace {

using fake::Harness;
using nlohmann::json;

constexpr char OTHER_PAGE[] = "https://pages.test/other";
constexpr char REFUSED_PAGE[] = "https://elsewhere.test/";
// Sanitized builds check every byte a megabyte name passes through, some hundred
// times slower: a few such names show as much there.
constexpr int HUGE_NAMES = util::FAIL_FAST_NEW ? 20 : 3;

class Documents : public ::testing::Test {
 protected:
  LineRecorder lines;
  std::unique_ptr<Harness> harness;

  void SetUp() override {
    Builder builder = builder_with_windows({"main", "sync"});
    builder.diagnostics(lines.sink());
    harness = std::make_unique<Harness>(std::move(builder), test_context(default_table()));
  }
  fake::Answer listen(const std::string& label, int handler,
                      const std::string& event = "progress") {
    return get(harness->invoke(label, "plugin:event|listen",
                               json{{"event", event}, {"handler", handler}}));
  }
  // Emits `n` and returns the payloads `label` has received so far.
  std::vector<json> emit_and_read(int n, const std::string& label = "main") {
    harness->app().emit("progress", n);
    harness->drain();
    std::vector<json> payloads;
    for (const auto& [event, payload] : harness->events(label)) payloads.push_back(payload);
    return payloads;
  }
};

TEST_F(Documents, ListenersEndWhenTheWindowCommitsANavigation) {
  ASSERT_TRUE(listen("main", 1).ok);
  EXPECT_EQ(emit_and_read(1), std::vector<json>{1});

  // Even to a page of the same allowed origin: the new document did not listen.
  harness->navigate("main", OTHER_PAGE);
  EXPECT_EQ(emit_and_read(2), std::vector<json>{1});

  ASSERT_TRUE(listen("main", 1).ok);
  EXPECT_EQ(emit_and_read(3), (std::vector<json>{1, 3}));
}

// An event names the handlers whose listen the document was granted, so that the
// page runs those and no other: not one it unlistened, not one of an earlier visit.
TEST_F(Documents, EventsNameTheHandlersWhoseListenWasGranted) {
  const auto unlisten = [&](int handler) {
    return get(harness->invoke("main", "plugin:event|unlisten",
                               json{{"event", "progress"}, {"eventId", handler}}));
  };
  const auto handlers_of_last = [&] { return harness->event_handlers("main").back(); };
  using Ids = std::vector<std::uint64_t>;
  ASSERT_TRUE(listen("main", 2).ok);
  ASSERT_TRUE(listen("main", 1).ok);
  ASSERT_TRUE(listen("main", 2).ok);  // twice: still heard once
  ASSERT_TRUE(listen("main", 3, "other").ok);
  emit_and_read(1);
  EXPECT_EQ(handlers_of_last(), (Ids{1, 2}));
  ASSERT_TRUE(unlisten(1).ok);
  emit_and_read(2);
  EXPECT_EQ(handlers_of_last(), (Ids{2}));

  harness->navigate("main", OTHER_PAGE);
  ASSERT_TRUE(listen("main", 7).ok);
  EXPECT_EQ(emit_and_read(3), (std::vector<json>{1, 2, 3}));
  EXPECT_EQ(handlers_of_last(), (Ids{7}));
}

TEST_F(Documents, ARefusedSuccessorGetsNothingOfWhatItsPredecessorListenedFor) {
  ASSERT_TRUE(listen("main", 1).ok);
  harness->navigate("main", REFUSED_PAGE);
  for (int i = 0; i < 3; ++i) {
    const auto refused = listen("main", 1);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Command plugin:event|listen not allowed by ACL");
  }
  EXPECT_TRUE(emit_and_read(1).empty());
  // Another window's granted listen is unaffected.
  ASSERT_TRUE(listen("sync", 9).ok);
  EXPECT_EQ(emit_and_read(2, "sync"), std::vector<json>{2});
  EXPECT_TRUE(emit_and_read(3, "main").empty());
}

// A message that arrives after its document has gone must not attach to the next
// one: each document's channel carries a token of its own, and the core takes calls
// only with the token of the document on show.
TEST_F(Documents, ALateListenFromALeavingDocumentIsDroppedUnanswered) {
  const std::string leaving = harness->document_token("main");
  harness->navigate("main", OTHER_PAGE);
  ASSERT_NE(harness->document_token("main"), leaving);
  auto late = harness->invoke_as("main", leaving, "plugin:event|listen",
                                 json{{"event", "progress"}, {"handler", 1}});
  harness->drain();
  // Dropped: the reply went unanswered, which breaks its promise.
  EXPECT_THROW(late.get(), std::future_error);
  EXPECT_TRUE(emit_and_read(1).empty());
  const auto written = lines.wait_for(1);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], "[bridge] dropped a page call not made by the document on show\n");
  // The document on show is answered as usual.
  EXPECT_TRUE(listen("main", 2).ok);
  EXPECT_EQ(emit_and_read(2), std::vector<json>{2});
}

TEST_F(Documents, AnEndedWebProcessTakesItsDocumentsListenersAndCallsWithOneLine) {
  ASSERT_TRUE(listen("main", 1).ok);
  ASSERT_TRUE(listen("sync", 1).ok);
  const std::string dead = harness->document_token("main");
  harness->end_web_process("main");
  EXPECT_TRUE(emit_and_read(1, "main").empty());
  // Nothing is taken as the dead page's, nor as any page's until one commits.
  auto late = harness->invoke_as("main", dead, "plugin:event|listen",
                                 json{{"event", "progress"}, {"handler", 2}});
  harness->drain();
  EXPECT_THROW(late.get(), std::future_error);
  EXPECT_EQ(emit_and_read(2, "sync"), (std::vector<json>{1, 2}));
  const auto written = lines.wait_for(2);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], "[webview] the web process of window `main` ended: crashed\n");
  EXPECT_EQ(written[1], "[bridge] dropped a page call not made by the document on show\n");
  // The reloaded page listens afresh.
  harness->navigate("main", PAGE);
  ASSERT_TRUE(listen("main", 1).ok);
  EXPECT_EQ(emit_and_read(3, "main"), std::vector<json>{3});
}

TEST_F(Documents, UnlistenFromAnotherDocumentLeavesTheListenerAlone) {
  ASSERT_TRUE(listen("main", 4).ok);
  const std::string first = harness->document_token("main");
  harness->navigate("main", OTHER_PAGE);
  ASSERT_TRUE(listen("main", 4).ok);
  // A stale unlisten with the same handler number does not reach the new document.
  auto stale = harness->invoke_as("main", first, "plugin:event|unlisten",
                                  json{{"event", "progress"}, {"eventId", 4}});
  harness->drain();
  EXPECT_THROW(stale.get(), std::future_error);
  EXPECT_EQ(emit_and_read(1), std::vector<json>{1});
}

// A document's listens are bounded in number and in the length of the event's name,
// generously for any real page: beyond either the listen is refused with a clear text
// and nothing is kept, and an unlisten or a new document makes room again.
TEST_F(Documents, ListensAreBoundedInNumberAndNameLength) {
  const std::string longest(MAX_EVENT_NAME_BYTES, 'e');
  ASSERT_TRUE(listen("main", 1, longest).ok);
  const auto too_long = listen("main", 2, longest + "e");
  EXPECT_FALSE(too_long.ok);
  EXPECT_EQ(too_long.value,
            "invalid args `event` for command `listen`: the event name is longer than 256 bytes");
  // Huge names are refused one after the other and nothing of them is kept.
  const std::string huge(1 << 20, 'x');
  for (int i = 0; i < HUGE_NAMES; ++i)
    EXPECT_FALSE(listen("main", 100 + i, huge + std::to_string(i)).ok);

  for (std::size_t i = 2; i <= MAX_LISTENERS_PER_DOCUMENT; ++i)
    ASSERT_TRUE(listen("main", static_cast<int>(i), "e" + std::to_string(i)).ok) << i;
  const std::string full_text = "listen refused: a page may hold at most 1024 listeners at once";
  const auto full = listen("main", 5000, "progress");
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.value, full_text);
  EXPECT_TRUE(emit_and_read(1).empty()) << "a refused listen was kept";

  // An unlisten frees a place; one of a handler never granted frees none, whether
  // anything listens for its event or not.
  for (const auto& [event, handler] :
       {std::pair<std::string, int>{"nothing", 1}, {"e2", 9999}, {"e2", 3}, {longest, 2}}) {
    ASSERT_TRUE(get(harness->invoke("main", "plugin:event|unlisten",
                                    json{{"event", event}, {"eventId", handler}}))
                    .ok);
    EXPECT_EQ(listen("main", 5001, "progress").value, full_text) << event << " " << handler;
  }
  ASSERT_TRUE(get(harness->invoke("main", "plugin:event|unlisten",
                                  json{{"event", longest}, {"eventId", 1}}))
                  .ok);
  ASSERT_TRUE(listen("main", 5002, "progress").ok);
  EXPECT_EQ(emit_and_read(2), std::vector<json>{2});
  // Another window, and the next document of this one, have every place.
  EXPECT_TRUE(listen("sync", 1).ok);
  harness->navigate("main", OTHER_PAGE);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(listen("main", i, "x" + std::to_string(i)).ok);
}

}  // namespace
}  // namespace platform::testing
