/*
 * Ties the update subsystem to the application object. The plugin's callback decodes the
 * configuration entry, builds the update source from it and keeps both as plugin state; the two
 * lookup functions find that state and the UpdateState again by their dynamic type, and throw
 * std::logic_error when it is not there.
 */
#include "update/program_state.h"

#include <memory>
#include <stdexcept>

#include "context/app_config.h"
#include "update/source/http_source.h"

namespace zorvik::update {

UpdateState& update_state(const platform::AppHandle& app) {
  // Casting the address gives null on a mismatch, where a reference cast would throw std::bad_cast
  // instead of the text below.
  auto* program = dynamic_cast<ProgramState*>(&app.state());
  if (program == nullptr) {
    throw std::logic_error("state() called before manage() for zorvik_desktop::UpdateState");
  }
  return program->update;
}

BuiltSource program_http_source(const UpdaterSettings& settings) {
  return build_http_source(http_source_config(settings.public_key));
}

platform::Plugin updater_plugin(SourceMaker make_source) {
  return platform::Plugin{
      std::string(context::UPDATER_PLUGIN_NAME),
      [make_source = std::move(make_source)](const nlohmann::json& entry)
          -> util::Result<std::shared_ptr<const platform::PluginState>> {
        auto settings = decode_updater_entry(entry);
        if (!settings) return util::err(std::move(settings).error());
        // Must run before the settings are moved from below. A source that failed to build is
        // stored like a good one, so only a decoding error fails the plugin.
        BuiltSource source = make_source(*settings);
        return std::shared_ptr<const platform::PluginState>(
            std::make_shared<const ProgramUpdater>(std::move(settings).value(), std::move(source)));
      }};
}

const ProgramUpdater& program_updater(const platform::AppHandle& app) {
  const auto updater = std::dynamic_pointer_cast<const ProgramUpdater>(
      app.plugin_state(context::UPDATER_PLUGIN_NAME));
  if (!updater) {
    throw std::logic_error("the application was built without the updater plugin");
  }
  // The application keeps its plugins' states for as long as it exists.
  return *updater;
}

}  // namespace zorvik::update
