#pragma once

// Where a calling page comes from. The platform serves nothing in-process (no
// custom protocol, no front-end address), so no page that reaches the bridge is
// the application's own content: every caller is remote, whatever its host, and
// the access table decides by the page's address alone.

#include <map>
#include <string>
#include <string_view>

#include "platform/app.h"

namespace platform {

// Reads the page's address with the URL parser, once: the access check matches
// the parsed address and never reads the text again.
CallOrigin read_origin(std::string page_url);

// The origin of each window's latest caller, read again only when the address
// changes: a page's calls to the bridge come back to back, and reading the same
// address for each of them would cost more than the rest of the check.
// Loop thread only.
class OriginCache {
 public:
  // read_origin(page_url); valid until the next call for the same window.
  const CallOrigin& of(WindowId window, std::string page_url);
  void forget(WindowId window);

 private:
  struct Entry {
    std::string page_url;  // as the engine gave it
    CallOrigin origin;
  };
  std::map<WindowId, Entry> entries_;
};

}  // namespace platform
