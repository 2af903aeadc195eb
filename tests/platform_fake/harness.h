#pragma once

// In-memory engine for unit tests. Harness builds an Application on the fake
// backend and runs its event loop on a thread of its own; tests then act as the
// user and as the pages (set addresses, close windows, send page calls) and read
// back every window operation the program made, in order.

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"

namespace platform::fake {

// One recorded window operation. kind is one of: "create", "set_title",
// "set_resizable", "set_inner_size", "center", "show", "hide", "focus", "eval",
// "close", "events". arg holds the operation's argument as text: the title,
// "true"/"false", "<w>x<h>" (as printed by "%g"x"%g"), the script, for "create" the
// URL, for "events" (one delivery to the page) the event names, blank-separated.
struct Op {
  std::string kind;
  std::string label;
  std::string arg;
  bool operator==(const Op&) const = default;
};

// A bridge message as the bridge's channel writes it: the document's token and the
// key first, then the call's number (1).
std::string bridge_body(std::string_view token, std::string_view key, std::string_view command,
                        const ArgsBody& args);

// A page call's answer as the page sees it.
struct Answer {
  bool ok = false;       // resolved (true) or rejected (false)
  nlohmann::json value;  // the resolved value or the rejection value
  nlohmann::json call;   // the number of the call the answer names
};

struct FakeWindow {
  WindowOptions options;  // as built
  bool visible = false;
  bool resizable = true;
  std::string title;
  LogicalSize size;
  bool minimized = false;
  bool closed = false;
  std::vector<InitScript> platform_scripts;  // what the platform injected (the bridge)
  std::optional<Icon> icon;                  // the icon the window was built with
};

class Harness {
 public:
  // Builds the application from the builder on the fake engine and starts the loop
  // thread (the setup hook runs there first). Returns once the setup hook has run.
  // Aborts the test on a build error.
  Harness(Builder builder, PlatformContext context);
  ~Harness();  // ends the loop and joins its thread

  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  AppHandle app() const;

  // Window operations carried out so far, in order.
  std::vector<Op> ops() const;
  void clear_ops();
  std::optional<FakeWindow> window(std::string_view label) const;

  // The address the web view of `label` reports from now on; or make reads fail.
  void set_url(std::string_view label, std::string url);
  void fail_url_reads(std::string_view label, bool fail);
  // As if the user closed the window.
  void close_window(std::string_view label);
  // The page of `label` commits a navigation to `url`: a new document.
  void navigate(std::string_view label, std::string url);
  // The web process behind `label` ends.
  void end_web_process(std::string_view label);
  // The number of the document `label` shows, and the token its channel was given.
  std::uint64_t document(std::string_view label) const;
  std::string document_token(std::string_view label) const;
  // How often the platform handed a token to the page of `label`.
  std::size_t channel_openings(std::string_view label) const;
  void minimize_window(std::string_view label);
  // The next window build fails in the engine with this text.
  void fail_next_build(std::string error);

  // A page call from the top frame of the web view `label`, through the real bridge
  // path (token and key checks, access check, routing), written as the bridge's
  // channel writes it for the document on show when the message arrives. The call is
  // judged by where that document comes from: the window's first address, or the one
  // of its latest navigate().
  std::future<Answer> invoke(std::string_view label, std::string command, ArgsBody args);
  // The same call, carrying the given document token (an earlier document's models a
  // message that outlived its page).
  std::future<Answer> invoke_as(std::string_view label, std::string token, std::string command,
                                ArgsBody args);
  // A message whose engine handed over only its beginning (it was over the bound).
  std::optional<Answer> post_head(
      std::string_view label, std::string head,
      std::chrono::milliseconds timeout = std::chrono::milliseconds(500));
  // A raw bridge message as a page would post it (for malformed input); nullopt
  // when nothing was answered within the timeout.
  std::optional<Answer> post_raw(
      std::string_view label, std::string raw,
      std::chrono::milliseconds timeout = std::chrono::milliseconds(500));
  // The run's invoke key, for building well-formed raw messages in tests only.
  std::string invoke_key_for_tests() const;

  // Events delivered to the page in `label` (name, payload), in order.
  std::vector<std::pair<std::string, nlohmann::json>> events(std::string_view label) const;
  // For each of those events, the page's handlers it was delivered to.
  std::vector<std::vector<std::uint64_t>> event_handlers(std::string_view label) const;

  // Wait until every request queued so far has been carried out by the loop.
  void drain();

  // The loop's exit status once it has ended (last window closed or exit()).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::fake
