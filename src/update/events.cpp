#include "update/events.h"

#include <utility>

namespace zorvik::update {

EventSink app_event_sink(platform::AppHandle app) {
  return [app = std::move(app)](std::string_view event, nlohmann::json payload) {
    // The emitter's result is deliberately ignored: a page that cannot be reached
    // must not change the update's outcome.
    (void)app.emit(event, std::move(payload));
  };
}

}  // namespace zorvik::update
