// The one reader of named arguments and the one describer of a JSON value's type,
// beyond the string arguments that the command tests cover.

#include "util/command_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json_value_text.h"

namespace {

using nlohmann::json;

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

TEST(JsonValueText, QuotesAStringThatIsNotUtf8WithoutThrowing) {
  EXPECT_EQ(util::describe_json_value(json(std::string("a\xff"))), "string \"a\xEF\xBF\xBD\"");
}

}  // namespace
