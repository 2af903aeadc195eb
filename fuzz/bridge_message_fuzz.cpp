// Any page message is either dropped (not from the document on show, or without
// the key), answered with one clear text, or read into a call number, a command
// and a body no deeper than the bound; and a message judged from its head alone is
// never read as a whole. A channel's request for its token is that one text only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "platform/bridge_message.h"

namespace {

constexpr std::string_view DOCUMENT = "fedcba9876543210fedcba9876543210";
constexpr std::string_view KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Largest call number that fits in 15 digits.
constexpr std::uint64_t MAX_CALL = 999'999'999'999'999;

std::size_t depth_of(const nlohmann::json& value) {
  std::size_t deepest = 0;
  if (value.is_structured())
    for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
  return value.is_structured() ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses whether the engine handed over the whole message, and
  // whether the document's token and the key are put in front, so that the fuzzer
  // reaches past them.
  const bool complete = (data[0] & 1) == 0;
  const bool keyed = (data[0] & 2) == 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string from_document = "{\"doc\":\"" + std::string(DOCUMENT) + "\"";
  const std::string with_key = from_document + ",\"key\":\"" + std::string(KEY) + "\"";
  if (keyed) text = with_key + text;

  FUZZ_REQUIRE(platform::is_channel_request(text, KEY) ==
               (text == "{\"open\":\"" + std::string(KEY) + "\"}"));
  const auto head = platform::read_message_head(text, complete, DOCUMENT, KEY);
  if (std::holds_alternative<platform::NotFromTheDocumentShown>(head)) {
    FUZZ_REQUIRE(text.rfind(from_document, 0) != 0);
    return 0;
  }
  FUZZ_REQUIRE(text.rfind(from_document, 0) == 0);
  if (std::holds_alternative<platform::WithoutKey>(head)) {
    FUZZ_REQUIRE(text.rfind(with_key, 0) != 0);
    return 0;
  }
  FUZZ_REQUIRE(text.rfind(with_key, 0) == 0);
  if (const auto* bad = std::get_if<platform::BadMessage>(&head)) {
    FUZZ_REQUIRE(bad->text.rfind("invalid bridge message: ", 0) == 0);
    FUZZ_REQUIRE(bad->call <= MAX_CALL);
    return 0;
  }
  const auto& message = std::get<platform::MessageHead>(head);
  FUZZ_REQUIRE(message.call <= MAX_CALL);
  FUZZ_REQUIRE(message.body_at <= text.size());
  if (!complete || text.size() > platform::MAX_BRIDGE_MESSAGE_BYTES) return 0;

  const auto body = platform::read_message_body(text, message);
  if (const auto* bad = std::get_if<platform::BadMessage>(&body)) {
    FUZZ_REQUIRE(bad->text.rfind("invalid bridge message: ", 0) == 0);
    return 0;
  }
  if (const auto* json = std::get_if<nlohmann::json>(&std::get<platform::ArgsBody>(body)))
    FUZZ_REQUIRE(depth_of(*json) <= platform::MAX_BRIDGE_ARGS_DEPTH);
  return 0;
}
