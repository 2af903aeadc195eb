#pragma once

// The engine behind the platform: real windows (gtk/) or, in tests, the in-memory
// fake (tests/platform_fake/).
// The application core (AppCore) owns one Backend and calls it only on the
// event-loop thread, except wake(). The backend calls back through EngineEvents,
// always on the event-loop thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "util/result.h"

namespace platform {

// One message posted through the bridge transport. Which document made it is read
// from the message itself (its token), and where that document comes from is what
// the engine said when it committed: nothing is taken from the window on arrival.
struct BridgeMessage {
  // The message, or only its first BRIDGE_MESSAGE_HEAD_BYTES or more when `complete`
  // is false: an engine need not copy a message it already knows to be over
  // MAX_BRIDGE_MESSAGE_BYTES (bridge_message.h).
  std::string text;
  bool complete = true;
};

class EngineEvents {
 public:
  virtual ~EngineEvents() = default;
  // The loop has started: the core runs the setup hook here.
  virtual void on_started() = 0;
  // Requested by wake(): the core drains its request queue.
  virtual void on_wake() = 0;
  // A bridge message posted in the web view `id`. `reply` hands the answer text back
  // to that page; call it at most once (dropping it unanswered is allowed).
  virtual void on_bridge_message(WindowId id, BridgeMessage message,
                                 std::function<void(std::string answer)> reply) = 0;
  // The web view `id` shows a new document, numbered `document` (numbers only grow):
  // a navigation committed. `url` is the document's own address, which its origin
  // comes from: for the page the backend shows when a load fails, which it makes
  // itself, that is its own ("about:blank"), never the failed address it is shown under.
  // What belonged to the previous document ends here, and the core gives the new
  // one its channel (Backend::open_channel).
  virtual void on_document_changed(WindowId id, std::uint64_t document, std::string url) = 0;
  // The web process behind `id` ended abnormally: its document is gone, and the
  // window's document number is `document` from now on. `what` says why and what
  // the engine does about it, for one line on standard error.
  virtual void on_web_process_ended(WindowId id, std::uint64_t document, std::string what) = 0;
  // The user closed the window; the backend has destroyed it.
  virtual void on_window_closed(WindowId id) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // A JavaScript expression for a function(body: string) -> Promise<string> that
  // carries one bridge message to EngineEvents::on_bridge_message of this web view
  // and resolves with the `reply` text. The bridge's channel script evaluates it once,
  // in the script world BRIDGE_WORLD of the top frame: the transport must exist there
  // and nowhere a page script can reach (no frame's page world, no other world).
  // The default posts through a WebKit script message handler named
  // BRIDGE_MESSAGE_HANDLER that was registered with a reply for BRIDGE_WORLD.
  virtual std::string bridge_transport_script() const;

  // Runs the loop on the calling thread until quit(); returns the status.
  virtual int run(EngineEvents& events) = 0;
  // Any thread: have on_wake() called soon on the loop thread.
  virtual void wake() = 0;
  // Any thread: have on_wake() called within about WAKE_LATER_WITHIN, unless wake()
  // comes first. Events use it: a download reports a chunk every few tens of
  // microseconds, and waking the loop for each one would cost the sender a system
  // call and, often, its processor, to deliver what the next wake-up carries anyway.
  virtual void wake_later() { wake(); }
  virtual void quit(int status) = 0;

  // Creates the native window with its web view. `platform_scripts` are the
  // platform's own top-frame scripts (the bridge's page API and its channel, each in
  // its InitScript::world), injected before the options' own. A bridge window never
  // keeps a document for Back: a page it shows again is loaded anew, so it listens
  // anew, and no handler of an earlier visit lives on beside the new ones.
  virtual util::Result<void> create_window(WindowId id, const WindowOptions& options,
                                           const std::vector<InitScript>& platform_scripts,
                                           const Icon* icon) = 0;
  virtual void set_title(WindowId id, const std::string& title) = 0;
  virtual void set_resizable(WindowId id, bool resizable) = 0;
  virtual void set_inner_size(WindowId id, LogicalSize size) = 0;
  virtual void center(WindowId id) = 0;
  virtual void show(WindowId id) = 0;
  virtual void hide(WindowId id) = 0;
  virtual void focus(WindowId id) = 0;
  virtual void eval(WindowId id, const std::string& script) = 0;
  virtual util::Result<std::string> current_url(WindowId id) = 0;

  // Evaluates one of the platform's scripts in BRIDGE_WORLD of the top frame of the
  // document on show in `id`, in the order given, after whatever the engine has
  // already said about that web view (a navigation it reported has committed).
  virtual void eval_in_bridge_world(WindowId id, const std::string& script) = 0;

  // The document on show in `id` gets the token of the document the core knows there:
  // `script` (made by make_open_script) hands it to the document's channel. The core
  // calls it when a document has begun, and again when a channel asks for its token
  // (a document that replaced its predecessor without a commit, such as a javascript:
  // URL's result or a later part of a multipart answer, has the same origin and is
  // told nothing otherwise). The default evaluates it in the bridge's world; the fake
  // keeps the token for its pages.
  virtual void open_channel(WindowId id, const std::string& token, const std::string& script) {
    (void)token;
    eval_in_bridge_world(id, script);
  }

  struct EventDelivery {
    std::string_view event;
    const nlohmann::json* payload;
    // The page's handlers whose listen for `event` was granted, in listen order.
    std::vector<std::uint64_t> handlers;
  };
  // Hands events, in order, to the page of `id`: `script` (made by make_event_script)
  // delivers all of them to the document it names, so a download reporting thousands
  // of chunks costs the page one script per batch. The default evaluates it in the
  // bridge's world; the fake records the events.
  virtual void deliver_events(WindowId id, const std::string& script,
                              const std::vector<EventDelivery>& events) {
    (void)events;
    eval_in_bridge_world(id, script);
  }
};

inline constexpr std::chrono::milliseconds WAKE_LATER_WITHIN{2};

// The name of the WebKit script message handler of the default transport.
inline constexpr char BRIDGE_MESSAGE_HANDLER[] = "platformBridge";
// The script world of the bridge's channel: the transport and the invoke key live there.
inline constexpr char BRIDGE_WORLD[] = "platformBridge";

}  // namespace platform
