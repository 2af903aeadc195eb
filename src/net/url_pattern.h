#pragma once

// URL patterns of the shapes the access table uses: "https://HOST/*" and
// "https://HOST:PORT/*". Compiled once; matching is by scheme, host and port.
// User name, password, query and fragment match anything.

#include <cstdint>
#include <string>
#include <string_view>

#include "net/url.h"
#include "util/result.h"

namespace net {

class UrlPattern {
 public:
  // Refuses any other shape with a clear error text.
  static util::Result<UrlPattern> compile(std::string_view pattern);

  bool matches(const Url& url) const;
  const std::string& source() const { return source_; }

 private:
  std::string source_;
  std::string scheme_;
  std::string hostname_;    // ASCII, as the URL parser serializes it
  std::uint16_t port_ = 0;  // 0: the scheme's default port only
};

// Whole-label, case-sensitive glob ("*" any run, "?" one character).
class LabelGlob {
 public:
  static util::Result<LabelGlob> compile(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& source() const { return source_; }

 private:
  std::string source_;
};

}  // namespace net
