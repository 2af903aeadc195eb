#pragma once

// The page a window shows when a load fails before it commits.

#include <string>
#include <string_view>

namespace platform::gtk {

// A small HTML page that shows the engine's `message`, escaped: the message may
// quote what the failed address or its server said.
std::string error_page_html(std::string_view message);

}  // namespace platform::gtk
