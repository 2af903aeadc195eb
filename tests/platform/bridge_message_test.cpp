// Pieces of the bridge's defences that need no application: the command name,
// the nesting scan and the reload budget after a web process ends.

#include "platform/bridge_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/invoke_key.h"
#include "platform/reload_budget.h"

namespace platform {
namespace {

// Plain names are taken as they stand, everything else goes through the JSON
// reader: both must give what the JSON text means, and refuse what it cannot.
TEST(MessageHead, CommandNameIsTheJsonStringsValue) {
  const std::string token(DOCUMENT_TOKEN_HEX_LENGTH, 'd');
  const std::string key(INVOKE_KEY_HEX_LENGTH, 'a');
  const struct {
    std::string quoted;
    std::optional<std::string> command;  // nothing: refused as "not a JSON text"
  } cases[] = {
      {R"("echo")", "echo"},
      {R"("plugin:event|listen")", "plugin:event|listen"},
      {R"("")", ""},
      {R"(" ~")", " ~"},
      {R"("\u0065cho")", "echo"},
      {R"("ec\"ho")", "ec\"ho"},
      {R"("a\\b")", "a\\b"},
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
      {"\"del\x7f\"", "del\x7f"},
      {"\"tab\there\"", std::nullopt},
      {"\"\xff\"", std::nullopt},
      {R"("\ud800")", std::nullopt},
      {R"("\q")", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string text =
        "{\"doc\":\"" + token + "\",\"key\":\"" + key + "\",\"call\":1,\"cmd\":" + c.quoted + "}";
    const HeadReading head = read_message_head(text, true, token, key);
    if (!c.command) {
      const auto* bad = std::get_if<BadMessage>(&head);
      ASSERT_NE(bad, nullptr) << c.quoted;
      EXPECT_EQ(bad->text, "invalid bridge message: not a JSON text") << c.quoted;
      continue;
    }
    const auto* read = std::get_if<MessageHead>(&head);
    ASSERT_NE(read, nullptr) << c.quoted;
    EXPECT_EQ(read->command, *c.command) << c.quoted;
    EXPECT_EQ(text.substr(read->body_at), "}") << c.quoted;
  }
}

// No window's document has a token before it begins or after its page died: then
// nothing is taken, not even a message whose token field is empty.
TEST(MessageHead, NothingIsTakenWhileNoDocumentHasAToken) {
  const std::string key(INVOKE_KEY_HEX_LENGTH, 'a');
  for (const std::string& doc : {std::string(), std::string(DOCUMENT_TOKEN_HEX_LENGTH, 'd')}) {
    const std::string text =
        "{\"doc\":\"" + doc + "\",\"key\":\"" + key + "\",\"call\":1,\"cmd\":\"e\"}";
    EXPECT_TRUE(
        std::holds_alternative<NotFromTheDocumentShown>(read_message_head(text, true, "", key)))
        << doc;
  }
}

// Every beginning of a message, each in a buffer of exactly its own size (so that the
// address sanitizer sees a read past its end), is read within its bounds: a message
// cut before the end of the token's or the key's place is not the document's or has
// no key, and one cut later is refused or, when the engine kept only its head, too large.
TEST(MessageHead, EveryBeginningOfAMessageIsReadWithinItsBounds) {
  const std::string token(DOCUMENT_TOKEN_HEX_LENGTH, 'd');
  const std::string key(INVOKE_KEY_HEX_LENGTH, 'a');
  const std::string message = "{\"doc\":\"" + token + "\",\"key\":\"" + key +
                              "\",\"call\":12,\"cmd\":\"echo\",\"args\":{}}";
  const std::size_t token_end = message.find(token) + token.size() + 1;  // past its quote
  const std::size_t key_end = message.find(key) + key.size() + 1;
  for (std::size_t length = 0; length <= message.size(); ++length) {
    const auto bytes = std::make_unique<char[]>(length);
    std::copy_n(message.data(), length, bytes.get());
    const std::string_view cut(bytes.get(), length);
    EXPECT_FALSE(is_channel_request(cut, key)) << length;
    for (const bool complete : {true, false}) {
      const HeadReading head = read_message_head(cut, complete, token, key);
      if (length < token_end) {
        EXPECT_TRUE(std::holds_alternative<NotFromTheDocumentShown>(head)) << length;
      } else if (length < key_end) {
        EXPECT_TRUE(std::holds_alternative<WithoutKey>(head)) << length;
      } else if (const auto* read = std::get_if<MessageHead>(&head)) {
        EXPECT_EQ(read->command, "echo") << length;
        EXPECT_EQ(read->call, 12u) << length;
      } else {
        ASSERT_TRUE(std::holds_alternative<BadMessage>(head)) << length;
        if (!complete) {
          EXPECT_EQ(std::get<BadMessage>(head).text,
                    "invalid bridge message: larger than 1048576 bytes")
              << length;
        }
      }
    }
  }
}

// A channel's request for its token is one exact text with the key; nothing else is
// taken for one, and a request is no call.
TEST(ChannelRequest, IsExactlyTheKeyInItsPlace) {
  const std::string key(INVOKE_KEY_HEX_LENGTH, 'a');
  const std::string request = "{\"open\":\"" + key + "\"}";
  EXPECT_TRUE(is_channel_request(request, key));
  std::string other_key = key;
  other_key[63] = 'b';
  for (const std::string& text :
       {"{\"open\":\"" + other_key + "\"}", "{\"open\":\"" + key.substr(1) + "\"}",
        "{\"open\":\"" + key + "a\"}", "{\"open\": \"" + key + "\"}", request + " ", " " + request,
        "{\"Open\":\"" + key + "\"}", "{\"open\":\"" + key + "\",\"x\":1}", std::string()})
    EXPECT_FALSE(is_channel_request(text, key)) << text;
  EXPECT_FALSE(is_channel_request(request, "")) << "no key matches an empty one";
  // Of the right length, any one byte other than the request's own: a different
  // opening, key or ending ('}' as ']', say) is no request.
  for (std::size_t at = 0; at < request.size(); ++at) {
    for (const char other : {']', '"', 'b', ' '}) {
      if (request[at] == other) continue;
      std::string changed = request;
      changed[at] = other;
      EXPECT_FALSE(is_channel_request(changed, key)) << changed;
    }
  }
  // Read as a call it is no document's.
  EXPECT_TRUE(std::holds_alternative<NotFromTheDocumentShown>(
      read_message_head(request, true, std::string(DOCUMENT_TOKEN_HEX_LENGTH, 'd'), key)));
}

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
