// Pieces of the bridge's defences that need no application: the nesting scan
// and the reload budget after a web process ends.

#include "platform/bridge_message.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/reload_budget.h"

namespace platform {
namespace {

TEST(JsonDepth, CountsNestingOutsideStringsOnly) {
  const struct {
    std::string text;
    std::size_t depth;
  } cases[] = {
      {"1", 0},
      {"[]", 1},
      {"{\"a\":[{}]}", 3},
      {"[[],[[]]]", 3},
      {"\"[[[[\"", 0},
      {"[\"]\\\"]\",[1]]", 2},  // an escaped quote does not end the string
      {"[\"\\\\\",[[]]]", 3},   // an escaped backslash does not escape the quote
      {"]]]][", 1},             // stray closers do not go below zero
  };
  for (const auto& c : cases) EXPECT_EQ(json_depth(c.text, 64), c.depth) << c.text;
  // The scan stops just past the limit, whatever follows.
  EXPECT_EQ(json_depth(std::string(1 << 20, '['), 64), 65u);
}

TEST(ReloadBudget, AtMostThreeReloadsInAnyMinute) {
  using namespace std::chrono_literals;
  ReloadBudget budget;
  const ReloadBudget::Clock::time_point t0{};
  EXPECT_TRUE(budget.take(t0));
  EXPECT_TRUE(budget.take(t0 + 10s));
  EXPECT_TRUE(budget.take(t0 + 20s));
  EXPECT_FALSE(budget.take(t0 + 59s));
  EXPECT_TRUE(budget.take(t0 + 60s));  // the first has left the window
  EXPECT_FALSE(budget.take(t0 + 69s));
  EXPECT_TRUE(budget.take(t0 + 70s));
}

}  // namespace
}  // namespace platform
