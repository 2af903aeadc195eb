#pragma once

// Builds the page-side bridge script for one run.

#include <string>
#include <string_view>

namespace platform {

// The script defines window[api_name] with invoke() and listen(); the key is
// written into its closure. `transport` is the backend's bridge_transport_script().
std::string make_bridge_script(std::string_view api_name, std::string_view invoke_key,
                               std::string_view transport);

// The script that hands one event to the page's listeners.
std::string make_event_script(std::string_view api_name, std::string_view event,
                              const std::string& payload_json);

}  // namespace platform
