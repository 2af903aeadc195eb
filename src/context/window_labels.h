#pragma once

#include <string_view>

namespace zorvik::context {

// The program's two windows. The access table grants commands to pages in these
// windows only; the shell builds "main", the data-sync command builds "sync".
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view SYNC_WINDOW_LABEL = "sync";

}  // namespace zorvik::context
