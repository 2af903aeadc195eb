#pragma once

// The page script of the data-sync window: a floating button on outside pages that
// hands the page's visible tables back to the service's workspace page.

#include <string>
#include <string_view>

namespace zorvik::commands {

// Stands in the template exactly once, where the hand-back address begins.
inline constexpr std::string_view SYNC_SCRIPT_PLACEHOLDER = "%%BASE_URL%%";

// The script with its placeholder unfilled (the service's own hosts are built in).
std::string_view sync_script_template();

// The script with `base_url` as the start of the hand-back address, inserted as it
// stands (an origin without quotes or backslashes).
std::string sync_script(std::string_view base_url);

// The script the sync window runs: filled with build_settings::BASE_URL.
std::string sync_script();

}  // namespace zorvik::commands
