// The program's one UTF-8 reader: what counts as well-formed, and how ill-formed
// input is repaired (one U+FFFD per maximal subpart).

#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string FFFD = "\xEF\xBF\xBD";

TEST(Utf8, AcceptsExactlyTheWellFormedSequences) {
  for (const std::string& valid : std::vector<std::string>{
           "", "ascii \x7f", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
           "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "中文 \xF0\x9F\x98\x80",
           std::string("a\0b", 3)}) {
    EXPECT_TRUE(util::is_valid_utf8(valid)) << valid;
    EXPECT_EQ(util::utf8_lossy(valid), valid);
  }
  struct Case {
    std::string bytes;
    std::string repaired;
  };
  const std::vector<Case> invalid = {
      {"\x80", FFFD},                                   // lone continuation
      {"\xC0\xAF", FFFD + FFFD},                        // overlong lead bytes are never valid
      {"\xE0\x9F\xBF", FFFD + FFFD + FFFD},             // overlong three-byte form
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},             // surrogate
      {"\xF0\x8F\xBF\xBF", FFFD + FFFD + FFFD + FFFD},  // overlong four-byte form
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},  // above U+10FFFF
      {"\xF5\x80", FFFD + FFFD},
      {"a\xE4\xB8z", "a" + FFFD + "z"},       // truncated: one replacement
      {"\xF0\x9F\x98", FFFD},                 // truncated at the end
      {"\xE4\xB8\xE4\xB8\xAD", FFFD + "中"},  // the offending byte starts anew
      {"\xFF", FFFD},
  };
  for (const auto& c : invalid) {
    EXPECT_FALSE(util::is_valid_utf8(c.bytes));
    EXPECT_EQ(util::utf8_lossy(c.bytes), c.repaired);
  }
}

}  // namespace
