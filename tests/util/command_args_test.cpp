// The one reader of named arguments and the one describer of a JSON value's type.

#include "util/command_args.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/arg_error_cases.h"
#include "util/json_value_text.h"

namespace {

using nlohmann::json;

// Keys match by exact case, so "Platform" does not stand in for "platform". Values come back
// untouched: an empty string is a valid value, and " XHS " keeps its spaces and capitals.
TEST(CommandArgs, ReadsTheStringKeyExactlyAndIgnoresOtherMembers) {
  struct Case {
    json body;
    std::string value;
  };
  const std::vector<Case> cases = {
      {{{"platform", "douyin"}}, "douyin"},
      {{{"platform", "douyin"}, {"extra", 5}, {"Platform", "xhs"}}, "douyin"},
      {{{"platform", ""}}, ""},
      {{{"platform", " XHS "}}, " XHS "},
      {{{"platform", "a\"b\\c\n\u00e9\xF0\x9F\x98\x80"}}, "a\"b\\c\n\u00e9\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    auto got = util::read_string_arg(c.body, "open_data_sync", "platform");
    ASSERT_TRUE(got.ok()) << c.body.dump();
    EXPECT_EQ(got.value(), c.value);
  }
}

// Two pairs of command and key run through the same table, so a reader with either name fixed in
// its messages would fail.
TEST(CommandArgs, RejectsAStringArgumentWithThePageTextsForTheGivenCommandAndKey) {
  for (const auto& [command, key] :
       {std::pair<std::string, std::string>{"open_data_sync", "platform"},
        {"desktop_update", "action"}}) {
    for (const auto& c : test_support::argument_error_cases(command, key)) {
      auto got = util::read_string_arg(c.args, command, key);
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error(), c.text);
    }
  }
}

// 8 << 20 is 8,388,608 bytes, so a long text must not be refused or cut.
TEST(CommandArgs, ReadsAHugeText) {
  const std::string big(8 << 20, 'x');
  auto got = util::read_string_arg(json{{"platform", big}}, "open_data_sync", "platform");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value().size(), big.size());
}

// The value read is 2^64 - 1, the largest an unsigned 64-bit integer holds; a detour through a
// signed or floating type would lose it.
TEST(CommandArgs, ReadsAnUnsignedArgumentOrNamesWhatWasFound) {
  auto read = util::read_unsigned_arg(json::parse(R"({"handler":18446744073709551615})"), "listen",
                                      "handler");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), 18446744073709551615u);

  const std::string prefix = "invalid args `handler` for command `listen`: ";
  struct Case {
    util::ArgsBody body;
    std::string text;
  };
  // No conversion is tried: 5.0 is refused though it is whole, and "5" though it holds digits. A
  // string found is shown as JSON, so a quote inside it appears escaped. A body of raw bytes has
  // no keys, so it gets a message of its own.
  const std::vector<Case> cases = {
      {json::parse(R"({"handler":-5})"),
       prefix + "invalid type: integer `-5`, expected an unsigned integer"},
      {json::parse(R"({"handler":5.0})"),
       prefix + "invalid type: floating point `5.0`, expected an unsigned integer"},
      {json::parse(R"({"handler":"5"})"),
       prefix + "invalid type: string \"5\", expected an unsigned integer"},
      {json::parse(R"({"handler":"a\"b"})"),
       prefix + "invalid type: string \"a\\\"b\", expected an unsigned integer"},
      {json::parse(R"({"Handler":5})"), prefix + "command listen missing required key handler"},
      {std::vector<std::uint8_t>{'5'},
       prefix + "command listen expected a value for key handler but the IPC call used a bytes "
                "payload"},
  };
  for (const auto& c : cases) {
    auto got = util::read_unsigned_arg(c.body, "listen", "handler");
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error(), c.text);
  }
}

// By default nlohmann's dump() throws on ill-formed UTF-8. Here the byte FF must come out as
// U+FFFD, the three bytes EF BF BD.
TEST(JsonValueText, QuotesAStringThatIsNotUtf8WithoutThrowing) {
  EXPECT_EQ(util::describe_json_value(json(std::string("a\xff"))), "string \"a\xEF\xBF\xBD\"");
}

// The text has just enough digits to read back as the same double: 0.1 stays "0.1", while 0.1 +
// 0.2 needs seventeen digits. There is never an exponent, finite whole numbers end in ".0", and
// negative zero keeps its sign.
TEST(FloatDisplay, ShortestRoundTripDigitsInPlainNotation) {
  struct Case {
    double value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "0.0000001"},
      {1.25e-5, "0.0000125"},
      {123456789.125, "123456789.125"},
      {1e16, "10000000000000000.0"},
      {1.5e20, "150000000000000000000.0"},
      {1e300, "1" + std::string(300, '0') + ".0"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::float_display(c.value), c.text) << c.value;
}

// Covers the smallest subnormal and the largest finite double. 9007199254740993 is 2^53 + 1, which
// no double holds, so the literal is already rounded before the comparison.
TEST(FloatDisplay, ReadsBackAsTheSameValue) {
  for (double v : {0.1, 2.0 / 3.0, 1e22, 9007199254740993.0, 4.9406564584124654e-324,
                   1.7976931348623157e308, 3.0e-5}) {
    const std::string text = util::float_display(v);
    // No value in the list is zero, so a parse that fails and leaves this untouched is caught
    // below.
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, v) << text;
  }
}

}  // namespace
