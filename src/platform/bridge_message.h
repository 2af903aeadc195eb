#pragma once

// Reads a page's bridge message in the order the access rules need it, so that a
// message is judged before it costs anything:
//   {"doc":"<32 hex>","key":"<64 hex>","call":<n>,"cmd":<JSON string>}
//   {"doc":"<32 hex>","key":"<64 hex>","call":<n>,"cmd":<JSON string>,"args":<JSON value>}
//   {"doc":"<32 hex>","key":"<64 hex>","call":<n>,"cmd":<JSON string>,"bytes":<base64 string>}
// exactly as the bridge's channel writes them (no blanks, members in this order).
// The document's token is compared first and the invoke key next, each from a
// fixed place; the call's number (1 to 15 digits, which its answer carries back)
// and the command are read next, for the access check; only then is the body
// measured and parsed.
//
// A channel whose document began without being handed its token asks for it, once:
//   {"open":"<64 hex>"}   (the invoke key)
// The answer never travels back on the message's reply, which goes to whichever
// document sent it: the platform hands the token to the document on show.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/app.h"

namespace platform {

// A whole message may hold this many bytes. The commands a page calls take a few
// short texts; a megabyte leaves room for any real argument while one message
// still costs the loop thread only a few megabytes and milliseconds to copy and parse.
inline constexpr std::size_t MAX_BRIDGE_MESSAGE_BYTES = std::size_t{1} << 20;
// Arrays and objects in `args` may nest this deep. Real arguments nest a level or
// two; the bound keeps parsing, copying and freeing the value shallow.
inline constexpr std::size_t MAX_BRIDGE_ARGS_DEPTH = 64;
// An engine that leaves an over-long message uncopied hands over at least this
// much of its beginning, which holds the key and any command name the table lists.
inline constexpr std::size_t BRIDGE_MESSAGE_HEAD_BYTES = 4096;

// The message does not carry the token of the document on show (it was made by a
// document that has gone, or by none): drop it unanswered.
struct NotFromTheDocumentShown {};
// The message does not carry the run's invoke key: drop it unanswered.
struct WithoutKey {};
// The message has the key but cannot be used: answer the page with this text, for
// the call of this number (0 when the message named none).
struct BadMessage {
  std::string text;
  std::uint64_t call = 0;
};
// The call's number, its command, and where its body starts (an index into the text).
struct MessageHead {
  std::uint64_t call = 0;
  std::string command;
  std::size_t body_at = 0;
};

using HeadReading = std::variant<NotFromTheDocumentShown, WithoutKey, BadMessage, MessageHead>;

// True when `text` is a channel's request for its token, carrying the key.
bool is_channel_request(std::string_view text, std::string_view invoke_key);

// `text` is the whole message when `complete`, else only its beginning.
// `document_token` is the token of the document on show (empty when none is).
HeadReading read_message_head(std::string_view text, bool complete, std::string_view document_token,
                              std::string_view invoke_key);

// The body that follows the head, bounded in depth; call for complete messages of
// at most MAX_BRIDGE_MESSAGE_BYTES.
std::variant<BadMessage, ArgsBody> read_message_body(std::string_view text,
                                                     const MessageHead& head);

// The answer to a message over MAX_BRIDGE_MESSAGE_BYTES.
std::string too_large_text();

// The nesting depth of a JSON text, counted outside strings; stops counting once
// past `limit`, so the scan is linear and never recurses.
std::size_t json_depth(std::string_view text, std::size_t limit);

}  // namespace platform
