#pragma once

// Builds the page-side bridge script for one run.

#include <string>
#include <string_view>

namespace platform {

// The script defines window[api_name] with invoke() and listen(); the key is
// written into its closure. `transport` is the backend's bridge_transport_script().
std::string make_bridge_script(std::string_view api_name, std::string_view invoke_key,
                               std::string_view transport);

// The statement that hands one event to the page's listeners, for make_event_script.
std::string make_event_call(std::string_view event, std::string_view payload_json);

// The script that runs event calls, in order, against the page API: one function for
// the lot, so that a page reached by thousands of events compiles one per batch.
std::string make_event_script(std::string_view api_name, std::string_view calls);

}  // namespace platform
