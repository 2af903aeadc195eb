// The URL Standard's basic URL parser (no state override) and the URL
// serializer. Works on UTF-8 bytes: see url_text.h for why that is exact.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/url.h"
#include "net/url_host.h"
#include "net/url_text.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace net {
namespace {

using url_text::append_encoded;
using url_text::EncodeSet;
using url_text::is_ascii_alpha;
using url_text::is_ascii_digit;

// Lies outside the byte values 0 to 255, so the end of input can be tested like a byte and matches
// none.
constexpr int eof = -1;

struct UrlRecord {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::string opaque;             // the path when opaque_path
  std::vector<std::string> path;  // the segments otherwise
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Used to drop a port that says nothing new. "file" is special but has no default port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The two characters count only if they make up a whole segment: "C|/x" and "C:" do, "C:x" does
// not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Paths are stored without decoding, so the encoded spellings of a dot have to be recognized as
// well, in either case.
bool is_single_dot(std::string_view s) { return s == "." || util::ascii_iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || util::ascii_iequals(s, ".%2e") || util::ascii_iequals(s, "%2e.") ||
         util::ascii_iequals(s, "%2e%2e");
}

void shorten_path(UrlRecord& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// Leading and trailing C0 controls and spaces go, and so does every tab and
// newline; ill-formed UTF-8 becomes U+FFFD.
std::string preprocess(std::string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  const std::string_view kept = input.substr(begin, end - begin);
  // One branch-free pass finds out whether the slow paths are needed at all.
  bool has_tab_or_newline = false;
  bool has_non_ascii = false;
  for (const char ch : kept) {
    has_tab_or_newline |= (ch == '\t') | (ch == '\n') | (ch == '\r');
    has_non_ascii |= static_cast<unsigned char>(ch) >= 0x80;
  }
  std::string cleaned;
  if (!has_tab_or_newline) {
    cleaned.assign(kept);
  } else {
    cleaned.reserve(kept.size());
    for (const char ch : kept) {
      if (ch != '\t' && ch != '\n' && ch != '\r') cleaned.push_back(ch);
    }
  }
  if (has_non_ascii) return util::utf8_lossy(cleaned);
  return cleaned;
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Runs a state machine over the input, one byte per round, with p advanced after each round. A
// state may move p back to have a byte read again by the next state. `base` may be null; the
// states that read it without a test are entered only after a check that it is there.
util::Result<UrlRecord, UrlErrorKind> basic_parse(const std::string& input, const UrlRecord* base) {
  UrlRecord url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  // Signed, because p drops to -1 when the first byte is to be read again.
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  std::ptrdiff_t p = 0;

  const auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : eof;
  };
  // Starts after the current byte, so its front() is the lookahead.
  const auto remaining = [&]() -> std::string_view {
    return p + 1 < n ? std::string_view(input).substr(static_cast<std::size_t>(p + 1))
                     : std::string_view();
  };
  // Cached: the path and query states ask for every byte.
  bool is_special = false;
  const auto special = [&] { return is_special; };
  // The scheme may be changed only through this function, or the cached flag would no longer match
  // it.
  const auto set_scheme = [&](std::string scheme) {
    url.scheme = std::move(scheme);
    is_special = is_special_scheme(url.scheme);
  };
  const auto fail = [](UrlErrorKind kind) { return util::Err{kind}; };
  // Goes on in `next` with the same byte.
  const auto reconsume = [&](State next) {
    state = next;
    // Cancels the increment at the end of the round. At the end of input this also keeps the loop
    // running, so `next` still gets to handle eof.
    --p;
  };
  // Starts the query at '?' or the fragment at '#'; false for any other byte.
  const auto begin_query_or_fragment = [&](int ch) {
    if (ch == '?') {
      url.query = std::string();
      state = State::Query;
    } else if (ch == '#') {
      url.fragment = std::string();
      state = State::Fragment;
    } else {
      return false;
    }
    return true;
  };
  // Parses the buffer as the URL's host and empties it; the failure's kind, if any.
  const auto take_host = [&](bool special_host) -> std::optional<UrlErrorKind> {
    auto host = url_host::parse_host(buffer, special_host);
    if (!host) return host.error();
    url.host = std::move(host).value();
    buffer.clear();
    return std::nullopt;
  };
  const auto copy_base_authority = [&] {
    url.username = base->username;
    url.password = base->password;
    url.host = base->host;
    url.port = base->port;
  };
  // Copies the run of bytes at p that need no encoding and stop nothing, in
  // one append; leaves p on the run's last byte. False when the run is empty.
  const auto take_run = [&](std::string& out, EncodeSet set, auto stops) {
    // A shortcut for long plain stretches. When the very first byte stops or needs encoding,
    // nothing is taken and the caller deals with that byte itself.
    std::ptrdiff_t end = p;
    while (end < n) {
      const auto b = static_cast<unsigned char>(input[static_cast<std::size_t>(end)]);
      if (stops(b) || url_text::needs_encoding(set, b)) break;
      ++end;
    }
    if (end == p) return false;
    out.append(input, static_cast<std::size_t>(p), static_cast<std::size_t>(end - p));
    // The loop's own increment then moves to the first byte that was not copied.
    p = end - 1;
    return true;
  };

  while (true) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(url_text::ascii_lower(static_cast<char>(c)));
          state = State::Scheme;
        } else {
          reconsume(State::NoScheme);
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(url_text::ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          set_scheme(std::move(buffer));
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (special() && base != nullptr && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (!remaining().empty() && remaining().front() == '/') {
            state = State::PathOrAuthority;
            // Passes the slash just seen, so PathOrAuthority looks at the byte after it.
            ++p;
          } else {
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // What looked like a scheme was not one, as in "a/b". Reading starts over at the first
          // byte, because the buffer holds a lowercased copy.
          p = -1;
        }
        break;

      case State::NoScheme:
        if (base == nullptr) return fail(UrlErrorKind::RelativeUrlWithoutBase);
        if (base->opaque_path && c != '#') {
          return fail(UrlErrorKind::RelativeUrlWithCannotBeABaseBase);
        }
        // A base such as "mailto:a" has no segments to resolve against, so only a fragment can be
        // put on it: "#x" gives "mailto:a#x".
        if (base->opaque_path) {
          set_scheme(base->scheme);
          url.opaque_path = true;
          url.opaque = base->opaque;
          url.query = base->query;
          url.fragment = std::string();
          state = State::Fragment;
        } else if (base->scheme != "file") {
          reconsume(State::Relative);
        } else {
          reconsume(State::File);
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && !remaining().empty() && remaining().front() == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          reconsume(State::Relative);
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          // The slash before this byte is already consumed, so Path starts directly with the first
          // segment.
          reconsume(State::Path);
        }
        break;

      case State::Relative:
        set_scheme(base->scheme);
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_base_authority();
          url.path = base->path;
          url.query = base->query;
          if (!begin_query_or_fragment(c) && c != eof) {
            url.query.reset();
            shorten_path(url);
            reconsume(State::Path);
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_base_authority();
          reconsume(State::Path);
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && !remaining().empty() && remaining().front() == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          reconsume(State::Authority);
        }
        break;

      case State::Authority:
        if (c == '@') {
          std::string* target = password_token_seen ? &url.password : &url.username;
          // Another '@' shows that the previous one belonged to the credentials, so it is added
          // encoded: "a@b@h" has the user name "a%40b" and the host "h".
          if (at_sign_seen) *target += "%40";
          at_sign_seen = true;
          for (const char ch : buffer) {
            // Only the first colon separates user name and password. The flag outlives this block,
            // so text before a later '@' goes on in the password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              target = &url.password;
              continue;
            }
            append_encoded(*target, EncodeSet::Userinfo, static_cast<unsigned char>(ch));
          }
          buffer.clear();
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(UrlErrorKind::EmptyHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        // Colons between brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(UrlErrorKind::EmptyHost);
          if (auto failed = take_host(special())) return fail(*failed);
          state = State::Port;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p;
          if (special() && buffer.empty()) return fail(UrlErrorKind::EmptyHost);
          if (auto failed = take_host(special())) return fail(*failed);
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t value = 0;
            for (const char digit : buffer) {
              value = value * 10 + static_cast<std::uint32_t>(digit - '0');
              // Tested after each digit, so the value stays at most 65535 before the next
              // multiplication and a long run of digits cannot overflow it.
              if (value > 65535) return fail(UrlErrorKind::InvalidPort);
            }
            const auto port = static_cast<std::uint16_t>(value);
            // A scheme without a default compares unequal to any number, so its port is kept.
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = port;
            }
            buffer.clear();
          }
          reconsume(State::PathStart);
        } else {
          return fail(UrlErrorKind::InvalidPort);
        }
        break;

      case State::File:
        set_scheme("file");
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (!begin_query_or_fragment(c) && c != eof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(
                    std::string_view(input).substr(static_cast<std::size_t>(p)))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            reconsume(State::Path);
          }
        } else {
          reconsume(State::Path);
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(
                    std::string_view(input).substr(static_cast<std::size_t>(p))) &&
                !base->path.empty() && is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          reconsume(State::Path);
        }
        break;

      case State::FileHost:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The buffer is the path's first segment, not a host.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::PathStart;
          } else {
            if (auto failed = take_host(true)) return fail(*failed);
            // For file URLs this name means the same as no host, so both spellings serialize
            // alike.
            if (*url.host == "localhost") url.host = std::string();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!begin_query_or_fragment(c) && c != eof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == eof || slash || c == '?' || c == '#') {
          // Dot segments are resolved as soon as they are complete. One at the very end leaves an
          // empty segment behind to keep the trailing slash: "/a/." gives "/a/" and "/a/b/.."
          // gives "/a/".
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment of a file URL can be a drive; "C|" is stored as "C:" so that
            // later comparisons see one spelling.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path.push_back(std::move(buffer));
          }
          // Also needed after the move above, which leaves the string in an unspecified state.
          buffer.clear();
          begin_query_or_fragment(c);
        } else {
          const bool backslash_ends = special();
          if (!take_run(buffer, EncodeSet::Path, [backslash_ends](unsigned char b) {
                return b == '/' || b == '?' || b == '#' || (backslash_ends && b == '\\');
              })) {
            append_encoded(buffer, EncodeSet::Path, static_cast<unsigned char>(c));
          }
        }
        break;
      }

      case State::OpaquePath:
        if (begin_query_or_fragment(c)) {
          // The path ends here.
        } else if (c == ' ') {
          // A space right before the query or fragment would be lost on a
          // round trip once those are removed, so it is kept encoded.
          const int next = at(p + 1);
          url.opaque += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != eof) {
          if (!take_run(url.opaque, EncodeSet::C0Control,
                        [](unsigned char b) { return b == '?' || b == '#' || b == ' '; })) {
            append_encoded(url.opaque, EncodeSet::C0Control, static_cast<unsigned char>(c));
          }
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != eof) {
          const EncodeSet set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          if (!take_run(*url.query, set, [](unsigned char b) { return b == '#'; })) {
            append_encoded(*url.query, set, static_cast<unsigned char>(c));
          }
        }
        break;

      case State::Fragment:
        // No byte ends a fragment, so a further '#' or '?' is part of its text.
        if (c != eof &&
            !take_run(*url.fragment, EncodeSet::Fragment, [](unsigned char) { return false; })) {
          append_encoded(*url.fragment, EncodeSet::Fragment, static_cast<unsigned char>(c));
        }
        break;
    }
    // Tested after the switch, so the current state has handled eof before the loop ends. A state
    // that moved p back gets past this test and the loop goes on.
    if (p >= n) break;
    ++p;
  }
  return url;
}

}  // namespace

// Url names this class as a friend, which lets these two functions convert between its private
// offsets and a UrlRecord.
class UrlParser {
 public:
  static UrlRecord to_record(const Url& url);
  static util::Result<Url, UrlErrorKind> serialize(const UrlRecord& record);
};

// Takes a serialized URL apart by its stored offsets, without parsing it again. The record owns
// copies of the text and does not depend on the Url afterwards.
UrlRecord UrlParser::to_record(const Url& url) {
  const std::string_view href = url.href_;
  const auto slice = [&](std::uint32_t begin, std::uint32_t end) {
    return std::string(href.substr(begin, end - begin));
  };
  UrlRecord record;
  record.scheme = slice(0, url.scheme_end_);
  if (url.has_host_) {
    record.username = slice(url.username_start_, url.username_end_);
    record.password = slice(url.password_start_, url.password_end_);
    record.host = slice(url.host_start_, url.host_end_);
    if (url.has_port_) record.port = url.port_;
  }
  const std::string_view path =
      href.substr(url.pathname_start_, url.pathname_end_ - url.pathname_start_);
  if (url.opaque_path_) {
    record.opaque_path = true;
    record.opaque = std::string(path);
  } else {
    // "/a//b" holds the segments "a", "", "b".
    std::size_t start = 1;
    // The bound includes path.size(), so a trailing slash yields its empty last segment: "/a/"
    // gives "a" at 1 and "" at 3. An empty path gives no segments at all.
    while (start <= path.size() && !path.empty()) {
      const std::size_t slash = path.find('/', start);
      const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
      record.path.emplace_back(path.substr(start, end - start));
      start = end + 1;
    }
  }
  if (url.has_search_) {
    const std::uint32_t end =
        url.has_hash_ ? url.hash_start_ : static_cast<std::uint32_t>(href.size());
    record.query = slice(url.search_start_ + 1, end);
  }
  if (url.has_hash_) record.fragment = std::string(href.substr(url.hash_start_ + 1));
  return record;
}

util::Result<Url, UrlErrorKind> UrlParser::serialize(const UrlRecord& record) {
  // Adds up an upper limit for the output, separators included: "//", then ':' and '@' for the
  // credentials, ':' with up to five port digits, and a possible "/." before the path.
  std::size_t size = record.scheme.size() + 1;
  if (record.host) {
    size += 2 + record.username.size() + record.password.size() + 2 + record.host->size() + 6;
  }
  size += record.opaque.size() + 2;
  for (const auto& segment : record.path) size += segment.size() + 1;
  if (record.query) size += record.query->size() + 1;
  if (record.fragment) size += record.fragment->size() + 1;
  // Has to come before any writing, since mark() cuts the length to 32 bits. The limit on the
  // input alone is not enough, because encoding lengthens the text and a base adds its own.
  if (size > UINT32_MAX) return util::Err{UrlErrorKind::Overflow};

  Url url;
  std::string& out = url.href_;
  out.reserve(size);
  const auto mark = [&out] { return static_cast<std::uint32_t>(out.size()); };
  out += record.scheme;
  url.scheme_end_ = mark();
  out.push_back(':');
  url.special_ = is_special_scheme(record.scheme);
  if (record.host) {
    url.has_host_ = true;
    out += "//";
    url.username_start_ = mark();
    out += record.username;
    // Without a password both of its ends stay at this point and the password reads as "".
    // Otherwise they are set again after the colon.
    url.username_end_ = url.password_start_ = url.password_end_ = mark();
    if (!record.password.empty()) {
      out.push_back(':');
      url.password_start_ = mark();
      out += record.password;
      url.password_end_ = mark();
    }
    if (!record.username.empty() || !record.password.empty()) out.push_back('@');
    url.host_start_ = mark();
    out += *record.host;
    url.host_end_ = mark();
    if (record.port) {
      url.has_port_ = true;
      url.port_ = *record.port;
      out.push_back(':');
      out += std::to_string(*record.port);
    }
  } else {
    // With no host all these offsets point at the same place, so the accessors return empty
    // strings.
    url.username_start_ = url.username_end_ = url.password_start_ = url.password_end_ = mark();
    url.host_start_ = url.host_end_ = mark();
  }
  if (record.opaque_path) {
    url.opaque_path_ = true;
    url.pathname_start_ = mark();
    out += record.opaque;
  } else {
    if (!record.host && record.path.size() > 1 && record.path[0].empty()) out += "/.";
    url.pathname_start_ = mark();
    for (const auto& segment : record.path) {
      out.push_back('/');
      out += segment;
    }
  }
  url.pathname_end_ = mark();
  if (record.query) {
    url.has_search_ = true;
    url.search_start_ = mark();
    out.push_back('?');
    out += *record.query;
  }
  if (record.fragment) {
    url.has_hash_ = true;
    url.hash_start_ = mark();
    out.push_back('#');
    out += *record.fragment;
  }
  return url;
}

// Cleans the input, parses it against the base and serializes the record. The base is only read,
// and the result keeps no reference to it or to the input.
util::Result<Url, UrlErrorKind> parse_url(std::string_view input, const Url* base) {
  if (input.size() >= url_max_input_length) return util::Err{UrlErrorKind::Overflow};
  std::optional<UrlRecord> base_record;
  if (base != nullptr) base_record = UrlParser::to_record(*base);
  auto record = basic_parse(preprocess(input), base_record ? &*base_record : nullptr);
  if (!record) return util::Err{record.error()};
  return UrlParser::serialize(*record);
}

}  // namespace net
