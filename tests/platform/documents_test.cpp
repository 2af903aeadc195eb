// A listener belongs to the document that made it: these pin when it ends and
// what an event reaches, on the fake engine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"

namespace platform::testing {
namespace {

using fake::Harness;
using nlohmann::json;

constexpr char OTHER_PAGE[] = "https://pages.test/other";
constexpr char REFUSED_PAGE[] = "https://elsewhere.test/";

class Documents : public ::testing::Test {
 protected:
  LineRecorder lines;
  std::unique_ptr<Harness> harness;

  void SetUp() override {
    Builder builder = builder_with_windows({"main", "sync"});
    builder.diagnostics(lines.sink());
    harness = std::make_unique<Harness>(std::move(builder), test_context(default_table()));
  }
  fake::Answer listen(const std::string& label, const std::string& page, int handler,
                      const std::string& event = "progress") {
    return get(harness->invoke(label, page, "plugin:event|listen",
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
  ASSERT_TRUE(listen("main", PAGE, 1).ok);
  EXPECT_EQ(emit_and_read(1), std::vector<json>{1});

  // Even to a page of the same allowed origin: the new document did not listen.
  harness->navigate("main", OTHER_PAGE);
  EXPECT_EQ(emit_and_read(2), std::vector<json>{1});

  ASSERT_TRUE(listen("main", OTHER_PAGE, 1).ok);
  EXPECT_EQ(emit_and_read(3), (std::vector<json>{1, 3}));
}

// An event names the handlers whose listen the document was granted, so that the
// page runs those and no other: not one it unlistened, not one of an earlier visit.
TEST_F(Documents, EventsNameTheHandlersWhoseListenWasGranted) {
  const auto unlisten = [&](int handler) {
    return get(harness->invoke("main", PAGE, "plugin:event|unlisten",
                               json{{"event", "progress"}, {"eventId", handler}}));
  };
  const auto handlers_of_last = [&] { return harness->event_handlers("main").back(); };
  using Ids = std::vector<std::uint64_t>;
  ASSERT_TRUE(listen("main", PAGE, 2).ok);
  ASSERT_TRUE(listen("main", PAGE, 1).ok);
  ASSERT_TRUE(listen("main", PAGE, 2).ok);  // twice: still heard once
  ASSERT_TRUE(listen("main", PAGE, 3, "other").ok);
  emit_and_read(1);
  EXPECT_EQ(handlers_of_last(), (Ids{1, 2}));
  ASSERT_TRUE(unlisten(1).ok);
  emit_and_read(2);
  EXPECT_EQ(handlers_of_last(), (Ids{2}));

  harness->navigate("main", OTHER_PAGE);
  ASSERT_TRUE(listen("main", OTHER_PAGE, 7).ok);
  EXPECT_EQ(emit_and_read(3), (std::vector<json>{1, 2, 3}));
  EXPECT_EQ(handlers_of_last(), (Ids{7}));
}

TEST_F(Documents, ARefusedSuccessorGetsNothingOfWhatItsPredecessorListenedFor) {
  ASSERT_TRUE(listen("main", PAGE, 1).ok);
  harness->navigate("main", REFUSED_PAGE);
  for (int i = 0; i < 3; ++i) {
    const auto refused = listen("main", REFUSED_PAGE, 1);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Command plugin:event|listen not allowed by ACL");
  }
  EXPECT_TRUE(emit_and_read(1).empty());
  // Another window's granted listen is unaffected.
  ASSERT_TRUE(listen("sync", PAGE, 9).ok);
  EXPECT_EQ(emit_and_read(2, "sync"), std::vector<json>{2});
  EXPECT_TRUE(emit_and_read(3, "main").empty());
}

// A message that arrives after its document has gone must not attach to the next
// one: the engine numbers documents, and the core drops calls from an old number.
TEST_F(Documents, ALateListenFromALeavingDocumentIsDroppedUnanswered) {
  const std::uint64_t leaving = harness->document("main");
  harness->navigate("main", OTHER_PAGE);
  auto late = harness->invoke_from("main", leaving, PAGE, "plugin:event|listen",
                                   json{{"event", "progress"}, {"handler", 1}});
  harness->drain();
  // Dropped: the reply went unanswered, which breaks its promise.
  EXPECT_THROW(late.get(), std::future_error);
  EXPECT_TRUE(emit_and_read(1).empty());
  const auto written = lines.wait_for(1);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], "[bridge] dropped a page call from a document that is no longer shown\n");
  // The document on show is answered as usual.
  EXPECT_TRUE(listen("main", OTHER_PAGE, 2).ok);
  EXPECT_EQ(emit_and_read(2), std::vector<json>{2});
}

TEST_F(Documents, AnEndedWebProcessTakesItsDocumentsListenersWithOneLine) {
  ASSERT_TRUE(listen("main", PAGE, 1).ok);
  ASSERT_TRUE(listen("sync", PAGE, 1).ok);
  harness->end_web_process("main");
  EXPECT_TRUE(emit_and_read(1, "main").empty());
  EXPECT_EQ(emit_and_read(2, "sync"), (std::vector<json>{1, 2}));
  const auto written = lines.wait_for(1);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], "[webview] the web process of window `main` ended: crashed\n");
  // The reloaded page listens afresh.
  harness->navigate("main", PAGE);
  ASSERT_TRUE(listen("main", PAGE, 1).ok);
  EXPECT_EQ(emit_and_read(3, "main"), std::vector<json>{3});
}

TEST_F(Documents, UnlistenFromAnotherDocumentLeavesTheListenerAlone) {
  ASSERT_TRUE(listen("main", PAGE, 4).ok);
  const std::uint64_t first = harness->document("main");
  harness->navigate("main", OTHER_PAGE);
  ASSERT_TRUE(listen("main", OTHER_PAGE, 4).ok);
  // A stale unlisten with the same handler number does not reach the new document.
  auto stale = harness->invoke_from("main", first, PAGE, "plugin:event|unlisten",
                                    json{{"event", "progress"}, {"eventId", 4}});
  harness->drain();
  EXPECT_THROW(stale.get(), std::future_error);
  EXPECT_EQ(emit_and_read(1), std::vector<json>{1});
}

}  // namespace
}  // namespace platform::testing
