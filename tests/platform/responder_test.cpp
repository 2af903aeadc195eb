/*
 * Checks that a bridge call gets exactly one answer, whether by resolve(), by reject(), from
 * racing threads or from the destructor of a responder nobody answered. The responders deliver
 * into a Deliveries record, whose texts are then counted and compared. Further tests pin the exact
 * answer text against the JSON library's own output and run base64 both ways.
 */
#include "platform/responder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "util/base64.h"

namespace {

using nlohmann::json;
using platform::BridgeResponder;

struct Deliveries {
  std::mutex mutex;
  std::vector<std::string> texts;
  // The sink points back at this object, so declare the Deliveries before the responder: it is
  // then destroyed later and can still take an answer sent by the responder's destructor.
  BridgeResponder::Deliver sink() {
    return [this](std::string text) {
      std::lock_guard lock(mutex);
      texts.push_back(std::move(text));
    };
  }
};

TEST(Responder, AnswersAtMostOnce) {
  Deliveries out;
  BridgeResponder responder("cmd", 7, out.sink());
  EXPECT_TRUE(responder.resolve("first"));
  EXPECT_FALSE(responder.resolve("second"));
  EXPECT_FALSE(responder.reject("late failure"));
  ASSERT_EQ(out.texts.size(), 1u);
  // Compared as parsed JSON, so neither member order nor spacing matters here.
  EXPECT_EQ(json::parse(out.texts[0]), json({{"call", 7}, {"ok", true}, {"value", "first"}}));

  Deliveries rejected;
  BridgeResponder refusing("cmd", 7, rejected.sink());
  EXPECT_TRUE(refusing.reject("no"));
  EXPECT_FALSE(refusing.resolve(1));
  ASSERT_EQ(rejected.texts.size(), 1u);
  EXPECT_EQ(json::parse(rejected.texts[0]), json({{"call", 7}, {"ok", false}, {"error", "no"}}));
}

TEST(Responder, ManyThreadsRaceForOneAnswer) {
  for (int round = 0; round < 50; ++round) {
    Deliveries out;
    auto responder = std::make_shared<BridgeResponder>("cmd", 7, out.sink());
    std::atomic<int> winners{0};
    // Holds the threads back until all eight exist, so that their calls overlap instead of running
    // one after the other.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        // Four threads resolve and four reject, so the two kinds of answer also compete with each
        // other.
        const bool won = i % 2 == 0 ? responder->resolve(i) : responder->reject(i);
        if (won) ++winners;
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(out.texts.size(), 1u);
    EXPECT_TRUE(responder->answered());
  }
}

// A handle let go without an answer answers by itself, once, on the thread that let
// go of it; one that was answered adds nothing when it goes.
TEST(Responder, ReleasedWithoutAnAnswerItRejectsTheCallOnce) {
  Deliveries out;
  std::thread::id delivered_on;
  auto responder = std::make_shared<BridgeResponder>("desktop_update", 7, [&](std::string text) {
    delivered_on = std::this_thread::get_id();
    out.sink()(std::move(text));
  });
  std::thread::id released_on;
  // Moving the handle into the thread leaves the outer pointer empty, so reset() drops the last
  // reference and the destructor runs there. The join makes both thread ids and the text readable
  // here.
  std::thread([&, held = std::move(responder)]() mutable {
    released_on = std::this_thread::get_id();
    held.reset();
  }).join();
  ASSERT_EQ(out.texts.size(), 1u);
  EXPECT_EQ(out.texts[0],
            R"({"call":7,"error":"command desktop_update ended without an answer","ok":false})");
  EXPECT_EQ(delivered_on, released_on);
  EXPECT_EQ(platform::unanswered_text("x"), "command x ended without an answer");

  for (const bool ok : {true, false}) {
    Deliveries answered;
    {
      // The inner scope destroys the responder before the count is checked, so a second answer
      // from its destructor would show up.
      BridgeResponder answering("cmd", 7, answered.sink());
      EXPECT_TRUE(ok ? answering.resolve(1) : answering.reject("no"));
    }
    ASSERT_EQ(answered.texts.size(), 1u) << ok;
    EXPECT_EQ(json::parse(answered.texts[0])["ok"], ok);
  }
}

TEST(Responder, AnswerTextIsAsciiAndSurvivesBadUtf8) {
  const std::string text = platform::answer_text(7, true, json("\xe6\x95\xb0 \xff"));
  for (const char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << text;
  EXPECT_EQ(json::parse(text)["value"], "\xe6\x95\xb0 \xef\xbf\xbd");
}

// The page reads the answer as JSON, but its text is pinned too: the members in
// byte order, compact, ASCII-only, exactly as a JSON object of them is written.
TEST(Responder, AnswerTextIsTheCompactObjectOfItsMembers) {
  const json values[] = {nullptr,
                         true,
                         0,
                         -1.5,
                         "",
                         "\xe6\x95\xb0 \"q\" \\ \n \xf0\x9f\x98\x80",
                         json::array({1, "a", nullptr}),
                         json{{"zeta", 1}, {"alpha", json{{"b", 2}, {"a", 1}}}},
                         json::object()};
  for (const json& value : values) {
    for (const bool ok : {true, false}) {
      for (const std::uint64_t call : {std::uint64_t{0}, std::uint64_t{999999999999999}}) {
        // The object sorts its keys, so the third member moves with ok: "error" comes before "ok",
        // but "value" comes after it.
        const json object{{"call", call}, {"ok", ok}, {ok ? "value" : "error", value}};
        EXPECT_EQ(platform::answer_text(call, ok, value),
                  object.dump(-1, ' ', true, json::error_handler_t::replace))
            << value << " ok=" << ok;
      }
    }
  }
  EXPECT_EQ(platform::answer_text(3, false, "no"), R"({"call":3,"error":"no","ok":false})");
  EXPECT_EQ(platform::answer_text(12, true, nullptr), R"({"call":12,"ok":true,"value":null})");
}

// The bridge carries byte bodies as base64.
TEST(Base64, RoundTripsAndRefusesMalformedText) {
  // Lengths 0 to 6 meet each remainder modulo 3 at least twice, so encodings with no, one and two
  // padding signs all occur.
  for (std::size_t n = 0; n < 7; ++n) {
    std::vector<std::uint8_t> bytes;
    // At the longest length the values run from 250 to 255, so the cast does not wrap.
    for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(250 + i));
    const auto decoded = util::base64_decode(util::base64_encode(bytes));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), bytes);
  }
  // In turn: a lone character, a group one sign short, too much padding, data after padding, a
  // character outside the alphabet, and padding that opens a second group.
  for (const char* bad : {"A", "AB=", "A===", "AB=C", "ab$d", "AAAA=AAA"})
    EXPECT_FALSE(util::base64_decode(bad).ok()) << bad;
}

}  // namespace
