/*
 * Builds the script by joining the values into single-quoted literals, so none of them may hold a
 * quote, a backslash or a line break.
 */
#include "shell/desktop_info.h"

namespace zorvik::shell {

std::string desktop_info_script(const DesktopInfo& info) {
  std::string script = "window.__ZORVIK_DESKTOP__={version:'";
  script += info.version;
  script += "',platform:'";
  script += info.platform;
  script += "',arch:'";
  script += info.arch;
  script += "',channel:'";
  script += info.channel;
  script += "',build:'";
  script += info.build;
  script += "'};";
  return script;
}

}  // namespace zorvik::shell
