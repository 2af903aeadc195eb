/*
 * Builds the JSON objects that report an update's state and progress, and wraps the application's
 * emitter as an event sink. Two base forms fill a whole object and two narrower forms erase one
 * key from them, so a key added to a base form also appears in the form derived from it.
 */
#include "update/status.h"

namespace zorvik::update {

UpdateStatus ready_status(std::string_view version, std::string_view notes) {
  UpdateStatus status = check_status(true, APP_VERSION, version, std::string(notes), std::nullopt);
  // Leaves the key out altogether, where check_status writes "" for a missing date.
  status.erase("date");
  return status;
}

UpdateStatus check_status(bool ready, std::string_view current, std::string_view version,
                          const std::optional<std::string>& notes,
                          const std::optional<util::DateTime>& date) {
  UpdateStatus status = nlohmann::json::object();
  status["available"] = true;
  status["ready"] = ready;
  status["version"] = version;
  status["notes"] = notes.value_or(std::string());
  status["date"] = date ? util::format_date_display(*date) : std::string();
  status["current"] = current;
  status["target"] = UPDATE_TARGET;
  return status;
}

UpdateStatus no_update_status() {
  UpdateStatus status = nlohmann::json::object();
  status["available"] = false;
  status["ready"] = false;
  status["current"] = APP_VERSION;
  status["target"] = UPDATE_TARGET;
  return status;
}

UpdateStatus install_no_update_status() {
  UpdateStatus status = no_update_status();
  status.erase("ready");
  return status;
}

nlohmann::json UpdateProgress::to_json() const {
  nlohmann::json payload = nlohmann::json::object();
  payload["version"] = version;
  payload["downloaded"] = downloaded;
  // Both branches are spelled as json because the conditional needs one common type; the key is
  // present even when the total is unknown.
  payload["total"] = total ? nlohmann::json(*total) : nlohmann::json(nullptr);
  return payload;
}

EventSink app_event_sink(platform::AppHandle app) {
  return [app = std::move(app)](std::string_view event, nlohmann::json payload) {
    (void)app.emit(event, std::move(payload));
  };
}

}  // namespace zorvik::update
