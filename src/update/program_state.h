#pragma once

// The update subsystem's part of the running program: the one UpdateState (in the
// application's state object) and the run's update source, which the updater
// plugin builds once from the configuration's "updater" entry when the
// application is built.

#include <functional>
#include <utility>

#include "platform/app.h"
#include "update/source/settings.h"
#include "update/source/update_source.h"
#include "update/update_state.h"

namespace zorvik::update {

struct ProgramState final : platform::AppState {
  UpdateState update;
};

// The application's one UpdateState. Throws std::logic_error with
// "state() called before manage() for zorvik_desktop::UpdateState" when the
// application was built without a ProgramState (a program error).
UpdateState& update_state(const platform::AppHandle& app);

// What the updater plugin made of its entry: the settings, and the HTTP source
// built from them (or its build failure, which every action answers).
struct ProgramUpdater final : platform::PluginState {
  ProgramUpdater(UpdaterSettings settings_, BuiltSource source_)
      : settings(std::move(settings_)), source(std::move(source_)) {}
  const UpdaterSettings settings;
  const BuiltSource source;
};

// The HTTP source of the build's endpoint, with the settings' key.
BuiltSource program_http_source(const UpdaterSettings& settings);

// The plugin that main() adds to the application builder. It builds the run's
// source once, with `make_source`, from the settings it decoded.
using SourceMaker = std::function<BuiltSource(const UpdaterSettings&)>;
platform::Plugin updater_plugin(SourceMaker make_source = program_http_source);

// Throws std::logic_error when the application was built without the plugin (a
// program error).
const ProgramUpdater& program_updater(const platform::AppHandle& app);

}  // namespace zorvik::update
