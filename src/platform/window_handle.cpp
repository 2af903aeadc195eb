/*
 * Wraps each window operation in a closure over its arguments and hands it, with the window's id,
 * to the app core's window_request, whose bool goes back to the caller unchanged. The closures
 * receive the backend and the id as parameters, so a handle touches no backend itself. Reading the
 * address takes a separate core call, because it must bring back text or an error.
 */
#include <utility>

#include "platform/app_core.h"

namespace platform {

bool WindowHandle::set_title(std::string title) const {
  // The closure owns the title, so the text stays valid however late the request runs.
  return core_of(app_).window_request(
      id_, [title = std::move(title)](Backend& b, WindowId id) { b.set_title(id, title); });
}

bool WindowHandle::set_resizable(bool resizable) const {
  return core_of(app_).window_request(
      id_, [resizable](Backend& b, WindowId id) { b.set_resizable(id, resizable); });
}

bool WindowHandle::set_inner_size(LogicalSize size) const {
  return core_of(app_).window_request(
      id_, [size](Backend& b, WindowId id) { b.set_inner_size(id, size); });
}

bool WindowHandle::center() const {
  return core_of(app_).window_request(id_, [](Backend& b, WindowId id) { b.center(id); });
}

bool WindowHandle::show() const {
  return core_of(app_).window_request(id_, [](Backend& b, WindowId id) { b.show(id); });
}

bool WindowHandle::hide() const {
  return core_of(app_).window_request(id_, [](Backend& b, WindowId id) { b.hide(id); });
}

bool WindowHandle::focus() const {
  return core_of(app_).window_request(id_, [](Backend& b, WindowId id) { b.focus(id); });
}

bool WindowHandle::eval(std::string script) const {
  return core_of(app_).window_request(
      id_, [script = std::move(script)](Backend& b, WindowId id) { b.eval(id, script); });
}

util::Result<std::string> WindowHandle::current_url() const {
  return core_of(app_).current_url(id_);
}

}  // namespace platform
