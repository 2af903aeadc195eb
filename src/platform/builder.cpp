/*
 * Collects an application's parts through chained setters and turns them into one AppCore, which
 * Application then runs and gives out handles to. build checks its inputs, initialises the plugins
 * in list order, and only then moves the collected parts into the core. The invoke key doubles as
 * the mark of an unused builder, so a builder yields at most one application.
 */
#include <utility>
#include <vector>

#include "platform/app_core.h"
#include "platform/invoke_key.h"

namespace platform {

Application::Application(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;
Application::~Application() = default;

AppHandle Application::handle() const { return AppHandle(core_); }

int Application::run() { return core_->run(); }

Builder::Builder() : invoke_key_(make_invoke_key()) {}

Builder& Builder::plugin(Plugin plugin) {
  // Adding a name again replaces the earlier plugin and moves it to the end of the initialisation
  // order.
  std::erase_if(plugins_, [&](const Plugin& added) { return added.name == plugin.name; });
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::state(std::unique_ptr<AppState> state) {
  state_ = std::move(state);
  return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::diagnostics(DiagnosticSink sink) {
  diagnostics_ = std::move(sink);
  return *this;
}

util::Result<Application> Builder::build(PlatformContext context,
                                         std::unique_ptr<Backend> backend) {
  if (!backend) return util::err("no engine backend was given");
  if (!context.authority) return util::err("no access authority was given");
  if (context.page_api_name.empty()) return util::err("the page API name is empty");
  if (invoke_key_.empty()) return util::err("this builder has already built an application");
  PluginStates plugins;
  for (const Plugin& plugin : plugins_) {
    // A plugin without a configuration entry is initialised with JSON null.
    const auto entry = context.plugin_config.find(plugin.name);
    auto state =
        plugin.init(entry == context.plugin_config.end() ? nlohmann::json() : entry->second);
    if (!state) {
      // The builder keeps its key and parts on this path, but the context and backend passed in
      // are gone.
      return util::err("invalid configuration entry plugins." + plugin.name + ": " + state.error());
    }
    plugins.emplace(plugin.name, std::move(state).value());
  }
  // std::exchange leaves the key empty for certain, which a plain string move does not promise;
  // the check for a second build depends on it.
  auto core =
      std::make_shared<AppCore>(std::move(context), std::move(backend), std::move(state_),
                                std::move(handler_), std::move(setup_), std::move(diagnostics_),
                                std::exchange(invoke_key_, std::string()), std::move(plugins));
  return Application(std::move(core));
}

}  // namespace platform
