// Tables for the shared value types: versions, Base64, dates.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/base64.h"
#include "util/rfc3339.h"
#include "util/semver.h"

namespace {

// Each text fails to read with its message.
template <typename Read>
void expect_failures(const std::vector<std::pair<const char*, const char*>>& cases, Read read) {
  // The check for success leaves only this function, so one text that reads well skips the rest of
  // its table while the calling test goes on, as the Base64 test does with its high-byte text.
  for (const auto& [text, message] : cases) {
    auto result = read(text);
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.error(), message) << text;
  }
}

// Reads a version that the test takes for valid. A function that returns a value can't use ASSERT,
// so a failure is recorded here and the default Version is handed back to let the test go on.
util::Version v(const char* text) {
  auto parsed = util::parse_version(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error());
  return parsed.ok() ? *parsed : util::Version{};
}

TEST(Semver, ParsesAndWritesCanonicalText) {
  // Each text must come back unchanged. 18446744073709551615 is the largest 64-bit number. The
  // leading zeros in "01" and "007" are kept because they stand in build metadata, and "0A" may
  // start with a zero because it isn't all digits.
  for (const char* text : {"0.2.10", "1.0.0-alpha.1", "1.0.0+build.01", "1.0.0-rc.1+x-y.007",
                           "18446744073709551615.0.0", "1.0.0-0A.is.legal"}) {
    EXPECT_EQ(v(text).to_string(), text);
  }
  // The lenient reader takes more than one leading v, and none of them is written back.
  auto lenient = util::parse_version_lenient_v("vv0.3.0");
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ(lenient->to_string(), "0.3.0");
}

TEST(Semver, RejectsWithReadableMessages) {
  // The message names the part being read when the text stops fitting, and blanks at either end
  // are not trimmed. "1.0.0-01" fails although "1.0.0+build.01" passes above: only pre-release
  // numbers refuse a leading zero. 18446744073709551616 is one above the largest value.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"01.0.0", "invalid leading zero in major version number"},
      {"1.01.0", "invalid leading zero in minor version number"},
      {"1.0.01", "invalid leading zero in patch version number"},
      {"", "empty string, expected a semver version"},
      {"1.0", "unexpected end of input while parsing patch version number"},
      {"1", "unexpected end of input while parsing minor version number"},
      {"1.0.0-", "empty identifier segment in pre-release identifier"},
      {"1.0.0-a..b", "empty identifier segment in pre-release identifier"},
      {"1.0.0-01", "invalid leading zero in pre-release identifier"},
      {"1.0.0+", "empty identifier segment in build metadata"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
      {"x.0.0", "unexpected character 'x' while parsing major version number"},
      {" 1.0.0", "unexpected character ' ' while parsing major version number"},
      {"1.0.0 ", "unexpected character ' ' after patch version number"},
      {"1.0.0-a_b", "unexpected character '_' after pre-release identifier"},
  };
  expect_failures(cases, [](const char* text) { return util::parse_version(text); });
}

// Build metadata counts here, but last: "0.2.9+999" stays below "0.2.10-rc.1" because 9 < 10
// decides first. Number segments compare by value, so beta.2 comes before beta.11, and they rank
// below segments with letters. Build numbers of equal value are ordered by their leading zeros,
// which puts +1 before +01 and +01 before +2. Letters go by character code, so A precedes a.
TEST(Semver, OrdersWithBuildMetadata) {
  // Each list is strictly ascending.
  const std::vector<std::vector<const char*>> chains = {
      {"0.2.9+999", "0.2.10-rc.1", "0.2.10", "0.2.10+1", "0.2.11", "0.3.0-beta.1", "0.3.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
       "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"},
      {"1.0.0", "1.0.0+1", "1.0.0+01", "1.0.0+2", "1.0.0+10", "1.0.0+a", "1.0.0+a.1", "1.0.0+b"},
      {"1.0.0-2", "1.0.0-10", "1.0.0-A", "1.0.0-a"},
      {"2.9.9", "10.0.0"},
  };
  for (const auto& chain : chains) {
    // Only neighbours are compared. Writing i + 1 < size() rather than i < size() - 1 keeps an
    // empty chain from wrapping round to a huge bound.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      EXPECT_TRUE(util::compare_versions(v(chain[i]), v(chain[i + 1])) < 0)
          << chain[i] << " < " << chain[i + 1];
      // The swapped call catches a comparison that answers "less" whichever way round it is asked.
      EXPECT_TRUE(util::compare_versions(v(chain[i + 1]), v(chain[i])) > 0);
    }
  }
  EXPECT_TRUE(util::compare_versions(v("0.2.10"), v("0.2.10")) == 0);
  // Equality has to agree with the order above, where +1 and +01 are different versions although
  // both segments are worth 1.
  EXPECT_FALSE(v("1.0.0+01") == v("1.0.0+1"));
}

TEST(Base64, RoundTripsAndRejectsExactly) {
  // Lengths 0 to 6 meet every remainder of a division by three, so the encoded texts end with no,
  // two or one padding sign.
  for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    auto decoded = util::base64_decode(util::base64_encode(text));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), text);
  }
  // A round trip would also pass if both directions shared the same wrong alphabet, so two encoded
  // texts are fixed here.
  EXPECT_EQ(util::base64_encode(std::string("foobar")), "Zm9vYmFy");
  EXPECT_EQ(util::base64_encode(std::string("fo")), "Zm8=");

  // Symbols are reported by their decimal byte value. A bad symbol wins over a bad length:
  // "Zm9v\n" has five characters, as "Zm9vY" has, but reports the line break. The last symbol may
  // not carry leftover bits: in "Zm9=" the 9 stands for 61, binary 111101, whose low two bits
  // belong to no byte, whereas the 8 in "Zm8=" is 60 and ends in 00.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"!AAA", "Invalid symbol 33, offset 0."},
      {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Zm9vY", "Invalid input length: 5"},
      {"Z", "Invalid input length: 1"},
      {"Zm8", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zm9v====", "Invalid padding"},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zh==", "Invalid last symbol 104, offset 1."},
  };
  expect_failures(cases, [](const char* text) { return util::base64_decode(text); });
  // Byte 0xC3 must be reported as 195, not as the -61 that a signed char would give. Q follows the
  // escapes because a letter from A to F would be read as part of the second one.
  auto high = util::base64_decode("\xc3\xa9QQQ");
  ASSERT_FALSE(high.ok());
  EXPECT_EQ(high.error(), "Invalid symbol 195, offset 0.");
}

TEST(Rfc3339, DisplaysInTheReleaseDateForm) {
  // The hour loses its leading zero, the offset gains seconds, and the fraction drops its trailing
  // zeros but keeps one digit: .120 becomes .12 and a missing one .0. A tenth digit is cut, not
  // rounded. Second 60 is read as the last nanosecond of second 59. An offset of -00:30 keeps its
  // sign, while -00:00 shows a plus.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"2025-01-15T08:30:00+08:00", "2025-01-15 8:30:00.0 +08:00:00"},
      {"2025-03-01T23:05:09.120-05:30", "2025-03-01 23:05:09.12 -05:30:00"},
      {"2025-03-01T23:05:09Z", "2025-03-01 23:05:09.0 +00:00:00"},
      {"2025-03-01t23:05:09z", "2025-03-01 23:05:09.0 +00:00:00"},
      {"2025-03-01T00:00:00.000000001+05:45", "2025-03-01 0:00:00.000000001 +05:45:00"},
      {"2025-03-01T10:00:00.999999999-00:30", "2025-03-01 10:00:00.999999999 -00:30:00"},
      {"2025-03-01T10:00:00.1234567891+00:00", "2025-03-01 10:00:00.123456789 +00:00:00"},
      {"0999-12-31T23:59:60Z", "0999-12-31 23:59:59.999999999 +00:00:00"},
      {"2024-02-29T12:00:00-00:00", "2024-02-29 12:00:00.0 +00:00:00"},
  };
  for (const auto& [text, display] : cases) {
    auto parsed = util::parse_rfc3339(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error();
    EXPECT_EQ(util::format_date_display(*parsed), display) << text;
  }
  // The date is built from fields to reach a year below zero. The sign comes before four padded
  // digits, and the fields left unset must show as midnight at offset zero.
  util::DateTime negative;
  negative.year = -44;
  negative.month = 3;
  negative.day = 15;
  EXPECT_EQ(util::format_date_display(negative), "-0044-03-15 0:00:00.0 +00:00:00");
}

TEST(Rfc3339, RejectsWhatIsNotADateTime) {
  // Each failure names the first part that fails, whatever follows it.
  const std::string month = "the 'month' component could not be parsed";
  // This is also the message when the text ends where an offset should begin.
  const std::string offset_hour = "the 'offset hour' component could not be parsed";
  // Running out of text counts as a wrong character too: "2025-01" ends where the second dash is
  // due.
  const std::string dash = "a character literal was not valid (expected '-')";
  // Two limits meet the accepted dates above: 29 February fails in 2025 but passes in 2024, and
  // second 61 fails where 60 passes.
  const struct {
    const char* text;
    std::string message;
  } cases[] = {
      {"2025-01-15", "the 'T' separator component could not be parsed"},
      {"2025-01-15 08:30:00Z", "the 'T' separator component could not be parsed"},
      {"2025-01-15T08:30:00", offset_hour},
      {"2025-13-01T00:00:00Z", month},
      {"2025-1x-01T00:00:00Z", month},
      {"2025-02-29T00:00:00Z", "the 'day' component could not be parsed"},
      {"2025-01-32T00:00:00Z", "the 'day' component could not be parsed"},
      {"2025/01/15T00:00:00Z", dash},
      {"2025-01", dash},
      {"2025-01-15T24:00:00Z", "the 'hour' component could not be parsed"},
      // The hour fails first; the minute and second after it would fail too.
      {"2025-01-15T24:99:99Z", "the 'hour' component could not be parsed"},
      {"2025-01-15T08-30:00Z", "a character literal was not valid (expected ':')"},
      {"2025-01-15T08:60:00Z", "the 'minute' component could not be parsed"},
      {"2025-01-15T08:30:61Z", "the 'second' component could not be parsed"},
      {"2025-01-15T08:30:00.Z", "the 'subsecond' component could not be parsed"},
      {"2025-01-15T08:30:00+0800", "a character literal was not valid (expected ':')"},
      {"2025-01-15T08:30:00+24:00", offset_hour},
      {"2025-01-15T08:30:00+24:60", offset_hour},
      {"2025-01-15T08:30:00+08:60", "the 'offset minute' component could not be parsed"},
      {"25-01-15T08:30:00Z", "the 'year' component could not be parsed"},
      {"2025-01-15T08:30:00Zjunk", "unexpected trailing characters; the end of input was expected"},
      {"", "the 'year' component could not be parsed"},
  };
  // The loop is written out because these messages are std::string, while expect_failures takes
  // pairs of plain character pointers.
  for (const auto& c : cases) {
    auto parsed = util::parse_rfc3339(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), c.message) << c.text;
  }
}

}  // namespace
