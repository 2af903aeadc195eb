#pragma once

// Whether a calling page is the application's own content. The application's
// origin is http, or https for an https page, on "<APP_PROTOCOL>.localhost"; we
// register no other protocol and configure no front-end address, so that is the
// only local origin.

#include <string>
#include <string_view>

#include "platform/app.h"

namespace platform {

inline constexpr std::string_view APP_PROTOCOL = "app";

// The channel-data fetch command is never refused by the access check.
inline constexpr std::string_view CHANNEL_PLUGIN = "__channel_fetch__";
inline constexpr std::string_view CHANNEL_FETCH_KEY = "plugin:__channel_fetch__|fetch";

CallOrigin classify_origin(std::string page_url);

}  // namespace platform
