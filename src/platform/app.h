#pragma once

// Public surface of our web-view application platform: the application object,
// its cheap copyable handle, window handles, page calls and the access-check hook.
// Everything the program does to windows goes through these types; the engine
// behind them is a Backend (WebKitGTK for real windows, the in-memory fake for tests).
//
// Threading contract:
// - Application::run() turns the calling thread into the event-loop thread.
// - Every window/web-view operation may be called from any thread. On the
//   event-loop thread it is carried out at once; from any other thread it is
//   queued on one FIFO queue and carried out on the event-loop thread in order.
// - Fire-and-forget requests return whether they could be queued (false once the
//   loop has ended). A request for a window that no longer exists is dropped.
// - WindowHandle::current_url() from another thread blocks until the loop replies;
//   it fails at once (no hang) when the window is gone or the loop has ended.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/url.h"
#include "util/command_args.h"
#include "util/result.h"

namespace platform {

class Backend;
class AppCore;

using WindowId = std::uint32_t;

struct LogicalSize {
  double width = 800.0;
  double height = 600.0;
};

struct InitScript {
  std::string source;
  bool main_frame_only = true;
  // The script world it runs in: empty for the page's own. A named world is the
  // platform's own: its globals, and what is registered for it, are out of reach of
  // every page script, and it exists only in frames that received a script for it.
  std::string world = {};
};

// Description of one window hosting one web view (window and web view share the label).
struct WindowOptions {
  std::string label;
  std::string url;  // serialized absolute external URL, loaded unchanged
  std::optional<std::string> title;
  std::optional<LogicalSize> inner_size;
  bool resizable = true;
  bool visible = true;
  bool centred = false;
  std::vector<InitScript> init_scripts;
};

// Labels are Unicode letters and digits plus '-', '/', ':' and '_' (UTF-8 input).
bool is_valid_label(std::string_view label);

// Straight RGBA pixels, rows top-down.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The program's own state. The application object holds exactly one, as a plain member.
class AppState {
 public:
  virtual ~AppState() = default;
};

// --- plugins ---------------------------------------------------------------

// What a plugin made of its configuration entry; the application keeps it for as
// long as it exists.
class PluginState {
 public:
  virtual ~PluginState() = default;
};

// A plugin added to the builder. When the application is built, `init` gets the
// plugin's entry of the configuration (null when there is none) and returns the
// plugin's state, or the decoder's message, which fails the build.
struct Plugin {
  std::string name;
  std::function<util::Result<std::shared_ptr<const PluginState>>(const nlohmann::json& entry)> init;
};

// --- access control --------------------------------------------------------

// Where a calling page comes from: the page's address (top frame), read once.
struct CallOrigin {
  std::string url;                 // its serialization, or the text as given when it is no URL
  std::optional<net::Url> parsed;  // absent when it is no URL
};

struct AccessRequest {
  std::string_view command;  // the key as sent, e.g. "open_data_sync" or "plugin:event|listen"
  std::string_view webview_label;
  std::string_view window_label;
  const CallOrigin& origin;
};

// The program's access table plugs in here. The platform consults it for every call
// before any handler runs. An empty result (the indices of the matching grants)
// refuses the call, and the platform answers "Command <key> not allowed by ACL".
class AccessAuthority {
 public:
  virtual ~AccessAuthority() = default;
  virtual std::vector<std::size_t> matching_grants(const AccessRequest& request) const = 0;
};

// --- page calls ------------------------------------------------------------

// The argument body of a call: a JSON value or raw bytes.
using ArgsBody = util::ArgsBody;

// Answers one page call at most once; safe to share between threads.
class Responder {
 public:
  virtual ~Responder() = default;
  // Resolve the page's promise with a JSON value. Returns false when already answered.
  virtual bool resolve(nlohmann::json value) = 0;
  // Reject the page's promise with a JSON value (normally a string holding the text).
  virtual bool reject(nlohmann::json error) = 0;
};

class AppHandle;

struct Invocation;

using CommandHandler = std::function<bool(Invocation&& call)>;

// --- handles ---------------------------------------------------------------

class WindowHandle;

// Cheap copyable reference to the running application.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // The program's state object given to the builder.
  AppState& state() const;
  // The state of the plugin added under `name`, or null when there is none.
  std::shared_ptr<const PluginState> plugin_state(std::string_view name) const;

  // Registry lookups (thread-safe snapshots).
  std::optional<WindowHandle> webview_by_label(std::string_view label) const;
  std::optional<WindowHandle> window_of(const WindowHandle& webview) const;
  // True when every web view the window hosts carries the window's own label.
  bool is_webview_window(const WindowHandle& window) const;

  // Build a window with one web view. On the event-loop thread it is created at once;
  // from another thread the request is queued and this waits for the result.
  // Errors are display texts such as "a webview with label `sync` already exists".
  util::Result<WindowHandle> build_window(WindowOptions options) const;

  // Send an event to every page that listens for it. Never blocks; keeps order. The
  // caller's thread only queues the payload: the loop writes it out, and only for
  // documents that listen when the event reaches them.
  bool emit(std::string_view event, nlohmann::json payload) const;

  // Run on the event-loop thread (queued; at once when already there).
  bool run_on_loop(std::function<void()> task) const;
  bool on_loop_thread() const;

  // The platform's clean-up before the process hands over to another program:
  // asks every window to hide (does not wait for it).
  void before_exit() const;

  // The folder of the running executable (canonical path), or "unknown path".
  util::Result<std::string> resource_dir() const;

  // End the event loop and the process with the status after flushing stderr.
  // Nothing else runs: detached threads may still hold handles, so no destructor may.
  [[noreturn]] void exit(int status) const;

 private:
  // The platform's own code reaches the core through core_of (platform/app_core.h).
  friend AppCore& core_of(const AppHandle& app);

  std::shared_ptr<AppCore> core_;
};

// A window (and its one web view), addressed by id; stays valid after the window
// closes, but requests to it are then dropped.
class WindowHandle {
 public:
  WindowHandle(AppHandle app, WindowId id, std::string label)
      : app_(std::move(app)), id_(id), label_(std::move(label)) {}

  WindowId id() const { return id_; }
  const std::string& label() const { return label_; }
  const AppHandle& app() const { return app_; }

  bool set_title(std::string title) const;
  bool set_resizable(bool resizable) const;
  bool set_inner_size(LogicalSize size) const;
  bool center() const;  // centre on the work area of the window's current monitor
  bool show() const;
  bool hide() const;
  bool focus() const;
  bool eval(std::string script) const;
  // The web view's current address. Fails when the window is gone or the loop ended.
  util::Result<std::string> current_url() const;

 private:
  AppHandle app_;
  WindowId id_;
  std::string label_;
};

struct InvokeMessage {
  std::string webview_label;
  std::string window_label;
  std::string command;
  ArgsBody args;
};

struct Invocation {
  AppHandle app;
  WindowHandle webview;  // the calling web view
  InvokeMessage message;
  std::shared_ptr<Responder> responder;
};

// The setup hook runs once on the event-loop thread when the loop starts. An error
// is fatal: "Failed to setup app: error encountered during setup hook: <text>", 101.
using SetupHook = std::function<util::Result<void>(AppHandle app)>;

// Where the platform's lines for standard error go: one line (with its newline) at a
// time, from a thread of the platform's own, so the sink may block.
using DiagnosticSink = std::function<void(const std::string& line)>;

// A certificate that test and demo builds trust for one host (never set in releases).
struct TrustedCertificate {
  std::string host;
  std::string pem_path;
};

// What the platform needs from the program's generated context.
struct PlatformContext {
  std::string identifier;     // names the web-view profile folder below the user data folder
  std::string page_api_name;  // the page global of the bridge, e.g. "__APP_IPC__"
  std::vector<TrustedCertificate> trusted_certificates;
  std::optional<Icon> default_icon;
  std::shared_ptr<const AccessAuthority> authority;
  // The configuration's plugin entries, by plugin name.
  std::map<std::string, nlohmann::json, std::less<>> plugin_config;
  // Tests only (never set by the program): a proxy URL ("http://127.0.0.1:<port>")
  // that every request of the web views goes through, except those for loopback
  // hosts, so that no test page can reach another host. Empty: the system's settings.
  std::string test_proxy;
};

class Application {
 public:
  Application(Application&&) noexcept;
  Application& operator=(Application&&) noexcept;
  ~Application();

  AppHandle handle() const;

  // Run the event loop on this thread. Returns the exit status when the loop ends
  // (0 when the last window closed). main() turns it into the process status.
  int run();

 private:
  friend class Builder;
  explicit Application(std::shared_ptr<AppCore> core);
  std::shared_ptr<AppCore> core_;
};

class Builder {
 public:
  Builder();  // draws the run's invoke key
  // Adding a plugin first removes one of the same name.
  Builder& plugin(Plugin plugin);
  Builder& state(std::unique_ptr<AppState> state);
  Builder& command_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  // Standard error unless given (tests read the lines here).
  Builder& diagnostics(DiagnosticSink sink);
  // Builds the application on the given engine. Errors carry a diagnostic text; a
  // plugin entry that cannot be decoded gives "invalid configuration entry
  // plugins.<name>: <decoder's message>".
  util::Result<Application> build(PlatformContext context, std::unique_ptr<Backend> backend);

 private:
  std::vector<Plugin> plugins_;
  std::unique_ptr<AppState> state_;
  CommandHandler handler_;
  SetupHook setup_;
  DiagnosticSink diagnostics_;
  std::string invoke_key_;
};

}  // namespace platform
