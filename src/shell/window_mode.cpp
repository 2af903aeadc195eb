#include "shell/window_mode.h"

#include "shell/constants.h"

namespace zorvik::shell {

WindowMode mode_for_path(std::string_view path) {
  return path == "/login" || path == "/register" ? WindowMode::Login : WindowMode::Workspace;
}

const WindowLook& look_of(WindowMode mode) {
  static constexpr WindowLook LOGIN{LOGIN_WINDOW_TITLE, false, LOGIN_WINDOW_SIZE};
  static constexpr WindowLook WORKSPACE{WORKSPACE_WINDOW_TITLE, true, WORKSPACE_WINDOW_SIZE};
  return mode == WindowMode::Login ? LOGIN : WORKSPACE;
}

std::string_view serialized_path(std::string_view href) {
  // A serializer never leaves "?" or "#" unescaped before the query, and never
  // a "/" inside the user info or the host, so plain scanning finds the bounds.
  const std::size_t colon = href.find(':');
  if (colon == std::string_view::npos) {
    return {};
  }
  std::size_t start = colon + 1;
  if (href.substr(start, 2) == "//") {
    start = href.find_first_of("/?#", start + 2);
    if (start == std::string_view::npos) {
      return {};
    }
  }
  std::size_t end = href.find_first_of("?#", start);
  if (end == std::string_view::npos) {
    end = href.size();
  }
  return href.substr(start, end - start);
}

}  // namespace zorvik::shell
