#pragma once

// The compiled-in application configuration. Nothing here is read from outside the
// program; the platform and the updater read the finished record.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::context {

inline constexpr std::string_view APP_PRODUCT_NAME = "Zorvik";
inline constexpr std::string_view APP_VERSION = "0.2.10";
inline constexpr std::string_view APP_IDENTIFIER = "com.zorvik.desktop";
inline constexpr std::string_view APP_ICON_FILE = "icons/icon.ico";
inline constexpr std::string_view UPDATER_PLUGIN_NAME = "updater";
inline constexpr std::string_view UPDATE_INSTALL_MODE = "quiet";

// Only the settings that change what the running program does are kept; everything
// else the configuration could say stays at "absent, empty or off".
struct AppConfiguration {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;  // names the web view's profile folder
  // Windows are built in code, so none is declared here.
  std::vector<std::string> window_definitions;
  std::optional<std::string> content_security_policy;
  bool freeze_prototype = false;
  bool asset_protocol = false;
  std::optional<std::string> tray_icon;
  std::optional<std::string> data_folder_override;
  bool global_page_api = true;
  std::vector<std::string> bundle_icons;  // used only when installers are built
  // Looked up by plugin name; each JSON object keeps its keys in byte order.
  std::map<std::string, nlohmann::json> plugins;
};

AppConfiguration build_app_configuration();

// The updater's entry: {"endpoints":[],"pubkey":KEY,"windows":{"installMode":"quiet"}}.
nlohmann::json updater_plugin_config();

}  // namespace zorvik::context
