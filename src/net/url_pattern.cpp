#include "net/url_pattern.h"

#include "net/url_text.h"

namespace net {
namespace {

bool parse_port(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  std::uint32_t value = 0;
  for (const char ch : text) {
    if (!url_text::is_ascii_digit(ch)) return false;
    value = value * 10 + static_cast<std::uint32_t>(ch - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

util::Result<UrlPattern> UrlPattern::compile(std::string_view pattern) {
  const auto refuse = [&](std::string_view why) {
    return util::err("unsupported URL pattern \"" + std::string(pattern) + "\": " +
                     std::string(why) + R"( (expected "https://HOST/*" or "https://HOST:PORT/*"))");
  };
  constexpr std::string_view prefix = "https://";
  constexpr std::string_view suffix = "/*";
  if (pattern.substr(0, prefix.size()) != prefix) return refuse("the scheme must be https");
  if (pattern.size() < prefix.size() + suffix.size() ||
      pattern.substr(pattern.size() - suffix.size()) != suffix) {
    return refuse("the path must be /*");
  }
  std::string_view authority =
      pattern.substr(prefix.size(), pattern.size() - prefix.size() - suffix.size());
  std::uint16_t port = 0;
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    if (!parse_port(authority.substr(colon + 1), port)) return refuse("the port is not valid");
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return refuse("the host is empty");
  for (const char ch : authority) {
    // Pattern syntax, user information, paths and IPv6 literals are not part
    // of the supported shapes.
    if (std::string_view("*?+(){}:@/\\#%[]").find(ch) != std::string_view::npos ||
        static_cast<unsigned char>(ch) <= 0x20) {
      return refuse("the host must be a plain host name");
    }
  }
  // Like the standard's pattern constructor, canonicalize the host with the
  // URL parser (lower case, IDNA, IPv4 forms) so it compares with what the
  // parser makes of page URLs.
  const auto parsed = parse_url(std::string(prefix) + std::string(authority) + "/");
  if (!parsed.ok()) {
    return refuse(std::string("the host does not parse (") +
                  std::string(url_error_name(parsed.error())) + ")");
  }
  // 443 is https's default port: the standard drops it, and so do we.
  if (port == 443) port = 0;

  UrlPattern compiled;
  compiled.source_ = std::string(pattern);
  compiled.scheme_ = "https";
  compiled.hostname_ = parsed->hostname();
  compiled.port_ = port;
  return compiled;
}

bool UrlPattern::matches(const Url& url) const {
  if (url.scheme() != scheme_ || url.hostname() != hostname_) return false;
  // A port that equals the scheme's default is never stored by the parser, so
  // "https://h:443/" reads as having no port.
  const auto port = url.port_number();
  return port_ == 0 ? !port.has_value() : port == port_;
}

util::Result<LabelGlob> LabelGlob::compile(std::string_view pattern) {
  LabelGlob glob;
  glob.source_ = std::string(pattern);
  return glob;
}

namespace {

// Index just past the UTF-8 sequence that starts at `i`.
std::size_t next_char(std::string_view text, std::size_t i) {
  ++i;
  while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  return i;
}

}  // namespace

bool LabelGlob::matches(std::string_view label) const {
  // Iterative matching with one backtrack point: a later '*' supersedes an
  // earlier one, so the cost stays at most pattern length times label length.
  const std::string_view pattern = source_;
  std::size_t p = 0;
  std::size_t l = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_label = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_label = l;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      l = next_char(label, l);
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      star_label = next_char(label, star_label);
      l = star_label;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace net
