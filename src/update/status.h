#pragma once

// The status objects the desktop update answers with, and the events it sends to
// every page with the progress payload and the ready status. All are nlohmann::json objects (keys
// in byte order); `dump()` gives the compact wire form, e.g.
// {"available":false,"current":"0.2.10","ready":false,"target":"windows-x86_64"}.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "util/rfc3339.h"

namespace zorvik::update {

inline constexpr std::string_view APP_VERSION = "0.2.10";
inline constexpr std::string_view UPDATE_TARGET = "windows-x86_64";
inline constexpr std::string_view UPDATE_CHANNEL = "stable";

using UpdateStatus = nlohmann::json;

// {available:true, current, notes, ready:true, target, version}
UpdateStatus ready_status(std::string_view version, std::string_view notes);
// {available:true, current, date, notes, ready, target, version}; a missing notes
// or date gives "", the date in the display form of util::format_date_display.
UpdateStatus check_status(bool ready, std::string_view current, std::string_view version,
                          const std::optional<std::string>& notes,
                          const std::optional<util::DateTime>& date);
// {available:false, current, ready:false, target}
UpdateStatus no_update_status();
// {available:false, current, target} (no `ready` key at all)
UpdateStatus install_no_update_status();

// The payload of "zorvik-update-progress".
struct UpdateProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;  // null on the wire when absent
  std::string version;

  // {"downloaded":N,"total":N|null,"version":"..."}
  nlohmann::json to_json() const;
};

inline constexpr std::string_view EVENT_UPDATE_PROGRESS = "zorvik-update-progress";
inline constexpr std::string_view EVENT_UPDATE_READY = "zorvik-update-ready";

// Where the actions send their events: the application's emitter in the program (a
// page that cannot be reached must not change the update's outcome, so emitter
// errors are dropped), a recorder in tests.
using EventSink = std::function<void(std::string_view event, nlohmann::json payload)>;
EventSink app_event_sink(platform::AppHandle app);

}  // namespace zorvik::update
