#pragma once

#include <string_view>

#include "platform/app.h"

namespace zorvik::shell {

enum class WindowMode { Login, Workspace };

struct WindowLook {
  std::string_view title;
  bool resizable;
  platform::LogicalSize inner_size;
};

// Exactly "/login" or "/register" (byte for byte) selects Login.
WindowMode mode_for_path(std::string_view path);
const WindowLook& look_of(WindowMode mode);

// The path as it stands in a serialized absolute URL: from the end of the scheme
// and authority up to the "?" or "#" that follows, or the end. Empty when the URL
// has no path.
std::string_view serialized_path(std::string_view href);

}  // namespace zorvik::shell
