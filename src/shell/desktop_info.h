#pragma once

#include <string>
#include <string_view>

namespace zorvik::shell {

// What the main window's pages find as window.__ZORVIK_DESKTOP__. The service
// expects "windows"/"x64" whatever the host system is.
struct DesktopInfo {
  std::string_view version = "0.2.10";
  std::string_view platform = "windows";
  std::string_view arch = "x64";
  std::string_view channel = "stable";
  std::string_view build = "9";
};

// One plain assignment; the values are build constants and go in unescaped.
std::string desktop_info_script(const DesktopInfo& info = {});

}  // namespace zorvik::shell
