/*
 * Reads a page's message by position up to its command, leaving the JSON parser only the body and
 * command names that are not plain ASCII. read_message_head compares the document token, then the
 * key, and returns at the first mismatch; after that it reads the call number and the command and
 * records where the body begins. read_message_body continues from that index, so it must be given
 * the same text. Failures come back as variant alternatives, not exceptions, and carry the call
 * number once it is known.
 */
#include "platform/bridge_message.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/invoke_key.h"
#include "util/base64.h"

namespace platform {
namespace {

using nlohmann::json;

constexpr std::string_view REQUEST_OPEN = "{\"open\":\"";
constexpr std::string_view REQUEST_CLOSE = "\"}";
constexpr std::string_view DOC_OPEN = "{\"doc\":\"";
constexpr std::string_view KEY_OPEN = "\",\"key\":\"";
constexpr std::string_view CALL_OPEN = ",\"call\":";
constexpr std::string_view CMD_OPEN = ",\"cmd\":";
// A call number has 1 to 15 digits, so that it is exact as a JavaScript number.
constexpr std::size_t MAX_CALL_DIGITS = 15;
constexpr std::string_view ARGS_OPEN = ",\"args\":";
constexpr std::string_view BYTES_OPEN = ",\"bytes\":";

BadMessage invalid(std::string_view why, std::uint64_t call = 0) {
  return BadMessage{"invalid bridge message: " + std::string(why), call};
}

bool starts_with(std::string_view text, std::size_t at, std::string_view prefix) {
  // The size test comes first because substr throws when `at` is past the end; a prefix cut short
  // by the end of the text simply compares unequal.
  return text.size() >= at && text.substr(at, prefix.size()) == prefix;
}

// The index just past the JSON string that opens at `open`, or npos when the text
// ends first.
std::size_t end_of_string(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Steps over the escaped character, so the inner quote of "a\"b" does not end the string.
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string too_large_text() {
  return invalid("larger than " + std::to_string(MAX_BRIDGE_MESSAGE_BYTES) + " bytes").text;
}

std::size_t json_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      // The first bracket too deep returns limit + 1, which is all a caller needs to refuse the
      // text.
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closer at depth 0 is ignored, since the unsigned counter would wrap; unbalanced text is
      // left for the parser to refuse.
      --depth;
    }
  }
  return deepest;
}

bool is_channel_request(std::string_view text, std::string_view invoke_key) {
  // The exact length keeps the key's substr in range and leaves no room for further members.
  return text.size() == REQUEST_OPEN.size() + INVOKE_KEY_HEX_LENGTH + REQUEST_CLOSE.size() &&
         starts_with(text, 0, REQUEST_OPEN) && text.ends_with(REQUEST_CLOSE) &&
         invoke_key_matches(invoke_key, text.substr(REQUEST_OPEN.size(), INVOKE_KEY_HEX_LENGTH));
}

HeadReading read_message_head(std::string_view text, bool complete, std::string_view document_token,
                              std::string_view invoke_key) {
  const std::size_t doc_end = DOC_OPEN.size() + DOCUMENT_TOKEN_HEX_LENGTH;
  // The size test must stay ahead of text[doc_end], which it keeps in range.
  if (text.size() <= doc_end || !starts_with(text, 0, DOC_OPEN) || text[doc_end] != '"' ||
      !invoke_key_matches(document_token, text.substr(DOC_OPEN.size(), DOCUMENT_TOKEN_HEX_LENGTH)))
    return NotFromTheDocumentShown{};
  const std::size_t key_at = doc_end + KEY_OPEN.size();
  const std::size_t key_end = key_at + INVOKE_KEY_HEX_LENGTH;
  if (text.size() <= key_end || !starts_with(text, doc_end, KEY_OPEN) || text[key_end] != '"' ||
      !invoke_key_matches(invoke_key, text.substr(key_at, INVOKE_KEY_HEX_LENGTH)))
    return WithoutKey{};

  // The call's number, which its answer carries back.
  const std::size_t call_at = key_end + 1 + CALL_OPEN.size();
  // Digits are read before the `,"call":` label is checked; the bounds test in the loop makes this
  // harmless when the text ends earlier.
  std::size_t digits_end = call_at;
  std::uint64_t call = 0;
  while (digits_end < text.size() && digits_end - call_at < MAX_CALL_DIGITS &&
         text[digits_end] >= '0' && text[digits_end] <= '9')
    call = call * 10 + static_cast<std::uint64_t>(text[digits_end++] - '0');
  // A digit still waiting after the fifteenth means the number is too long, so it is refused
  // rather than split.
  if (!starts_with(text, key_end + 1, CALL_OPEN) || digits_end == call_at ||
      (digits_end < text.size() && text[digits_end] >= '0' && text[digits_end] <= '9')) {
    // Digits that run to the end of a partial text may have been cut, so the answer goes out with
    // call 0 instead of a wrong number.
    if (!complete && digits_end >= text.size()) return BadMessage{too_large_text()};
    return invalid("`call` must be a call number");
  }

  const std::size_t cmd_at = digits_end + CMD_OPEN.size();
  if (!starts_with(text, digits_end, CMD_OPEN) || text.size() <= cmd_at || text[cmd_at] != '"') {
    // From here on the number is known, so even a message cut short is answered to the right call.
    if (!complete && text.size() <= cmd_at) return BadMessage{too_large_text(), call};
    return invalid("`cmd` must be a string", call);
  }
  const std::size_t cmd_end = end_of_string(text, cmd_at);
  if (cmd_end == std::string_view::npos) {
    if (!complete) return BadMessage{too_large_text(), call};
    return invalid("not a JSON text", call);
  }
  const std::string_view quoted = text.substr(cmd_at, cmd_end - cmd_at);
  // A name of printable ASCII without escapes is its own value: no parser needed.
  const std::string_view raw = quoted.substr(1, quoted.size() - 2);
  // Quotes need no test here, because end_of_string stopped at the first unescaped one.
  if (std::all_of(raw.begin(), raw.end(),
                  [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; }))
    return MessageHead{call, std::string(raw), cmd_end};
  // With exceptions turned off, a bad escape yields a discarded value, which is not a string and
  // is refused below.
  json command = json::parse(quoted, nullptr, false);
  if (!command.is_string()) return invalid("not a JSON text", call);
  return MessageHead{call, std::move(command.get_ref<std::string&>()), cmd_end};
}

std::variant<BadMessage, ArgsBody> read_message_body(std::string_view text,
                                                     const MessageHead& head) {
  const std::string_view rest = text.substr(head.body_at);
  // A call without arguments gets an empty object rather than null.
  if (rest == "}") return ArgsBody(json::object());
  const bool args = starts_with(rest, 0, ARGS_OPEN);
  const bool bytes = !args && starts_with(rest, 0, BYTES_OPEN);
  if (!args && !bytes) return invalid("expected `args` or `bytes` after `cmd`", head.call);
  // This also protects the length computed below: if the text stops right after the label, its
  // last character is ':' and the subtraction, which would wrap, is never reached.
  if (rest.back() != '}') return invalid("not a JSON text", head.call);
  const std::size_t open = args ? ARGS_OPEN.size() : BYTES_OPEN.size();
  // Drops the label and the message's closing brace: `,"args":[1]}` leaves `[1]`.
  const std::string_view value = rest.substr(open, rest.size() - open - 1);

  if (json_depth(value, MAX_BRIDGE_ARGS_DEPTH) > MAX_BRIDGE_ARGS_DEPTH)
    return invalid("nested deeper than " + std::to_string(MAX_BRIDGE_ARGS_DEPTH) + " levels",
                   head.call);
  json parsed = json::parse(value, nullptr, false);
  if (args) {
    if (parsed.is_discarded()) return invalid("not a JSON text", head.call);
    return ArgsBody(std::move(parsed));
  }
  // Covers malformed JSON too, since a discarded value is not a string.
  if (!parsed.is_string()) return invalid("`bytes` must be a base64 string", head.call);
  auto decoded = util::base64_decode(parsed.get_ref<const std::string&>());
  if (!decoded) return invalid("`bytes` must be a base64 string", head.call);
  return ArgsBody(std::move(decoded).value());
}

}  // namespace platform
