/*
 * Fills the configuration record from compile-time constants; fields that are not assigned here
 * keep the defaults of AppConfiguration.
 */
#include "context/app_config.h"

#include "build_settings.h"

namespace zorvik::context {

nlohmann::json updater_plugin_config() {
  nlohmann::json config = nlohmann::json::object();
  // Set explicitly so that the key is present as an empty array; an object without it would
  // serialize differently.
  config["endpoints"] = nlohmann::json::array();
  config["pubkey"] = build_settings::UPDATER_PUBLIC_KEY;
  nlohmann::json windows = nlohmann::json::object();
  windows["installMode"] = UPDATE_INSTALL_MODE;
  config["windows"] = std::move(windows);
  return config;
}

AppConfiguration build_app_configuration() {
  AppConfiguration config;
  config.product_name = std::string(APP_PRODUCT_NAME);
  config.version = std::string(APP_VERSION);
  config.identifier = std::string(APP_IDENTIFIER);
  config.bundle_icons = {std::string(APP_ICON_FILE)};
  // The plugin name is the lookup key, so it must match the name the updater's settings are read
  // under.
  config.plugins.emplace(std::string(UPDATER_PLUGIN_NAME), updater_plugin_config());
  return config;
}

}  // namespace zorvik::context
