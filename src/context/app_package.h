#pragma once

// The package description: the application's name and version as the updater
// and the platform see them.

#include <string>
#include <string_view>

#include "util/result.h"
#include "util/semver.h"

namespace zorvik::context {

inline constexpr std::string_view APP_DESCRIPTION = "Zorvik 桌面客户端";
inline constexpr std::string_view APP_PACKAGE_NAME = "zorvik-desktop";

struct AppPackage {
  std::string name;
  util::Version version;
  std::string_view authors = "";
  std::string_view description = APP_DESCRIPTION;
  std::string_view package_name = APP_PACKAGE_NAME;
};

// Fails only when `version_text` is not a semantic version; the error names it.
util::Result<AppPackage> build_app_package(std::string_view version_text);

}  // namespace zorvik::context
