#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/url_pattern.h"
#include "support/wait.h"

namespace {

struct GlobCase {
  std::string pattern;
  std::string label;
  bool matches;
};

TEST(LabelGlob, MatchesWholeLabelsCaseSensitively) {
  const std::vector<GlobCase> cases = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "MAIN", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "mai", false},
      {"main", "", false},
      {"sync", "sync", true},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything-at/all:_", true},
      {"win-*", "win-1", true},
      {"win-*", "win-", true},
      {"win-*", "Win-1", false},
      {"*-end", "a-b-end", true},
      {"*-end", "a-b-end-", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYc!", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c",
       "a\xC3\xA9"
       "c",
       true},  // '?' takes one character, not one byte
      {"?", "\xE4\xB8\xBB", true},
      {"??", "\xE4\xB8\xBB", false},
      {"*\xE4\xB8\xBB", "x\xE4\xB8\xBB", true},
  };
  for (const auto& c : cases) {
    const auto glob = net::LabelGlob::compile(c.pattern).value();
    EXPECT_EQ(glob.source(), c.pattern);
    EXPECT_EQ(glob.matches(c.label), c.matches) << c.pattern << " vs " << c.label;
  }
}

TEST(LabelGlob, ManyStarsStayLinear) {
  // Backtracking over 200 stars would not end in a lifetime; a linear matcher ends
  // far inside the bound on any machine.
  const auto glob =
      net::LabelGlob::compile(std::string(200, '*') + std::string(200, 'a') + "b").value();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(glob.matches(std::string(20000, 'a')));
  EXPECT_TRUE(glob.matches(std::string(20000, 'a') + "b"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, test_support::HANG_LIMIT);
}

}  // namespace
