#pragma once

// Where a calling page comes from. The platform serves nothing in-process (no
// custom protocol, no front-end address), so no page that reaches the bridge is
// the application's own content: every caller is remote, whatever its host, and
// the access table decides by the page's address alone.

#include <string>
#include <string_view>

#include "platform/app.h"

namespace platform {

// The channel-data fetch command is never refused by the access check.
inline constexpr std::string_view CHANNEL_PLUGIN = "__channel_fetch__";
inline constexpr std::string_view CHANNEL_FETCH_KEY = "plugin:__channel_fetch__|fetch";

// Reads the page's address with the URL parser; the result carries its
// serialization, or the text as given when it is no URL at all.
CallOrigin classify_origin(std::string page_url);

}  // namespace platform
