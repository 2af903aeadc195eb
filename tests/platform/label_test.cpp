/*
 * Feeds is_valid_label() a table of labels: Unicode letters, digits and the marks - / : _ pass,
 * while an empty label, other characters and malformed UTF-8 fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/app.h"

namespace {

struct LabelCase {
  // A std::string rather than a char pointer, so the case built with length 5 keeps its NUL and
  // the x behind it.
  std::string label;
  bool valid;
};

TEST(Label, UnicodeLettersDigitsAndFourMarks) {
  const LabelCase cases[] = {
      {"main", true},
      {"sync", true},
      {"a-b/c:d_e", true},
      {"Window2", true},
      {"\xe6\x95\xb0\xe6\x8d\xae", true},  // 数据: CJK letters
      {"\xd9\xa3", true},                  // ARABIC-INDIC DIGIT THREE
      {"caf\xc3\xa9", true},               // café
      {"", false},
      {"with space", false},
      {"dot.ted", false},
      {"semi;colon", false},
      {"tab\t", false},
      {"emoji\xf0\x9f\x98\x80", false},  // a symbol, not a letter
      {"bad\xff", false},                // not UTF-8
      {"over\xc0\xaflong", false},       // overlong '/'
      {"cut\xe6\x95", false},            // truncated sequence
      {std::string("nul\0x", 5), false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::is_valid_label(c.label), c.valid) << c.label;
}

}  // namespace
