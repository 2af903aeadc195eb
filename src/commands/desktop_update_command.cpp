#include "commands/desktop_update_command.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <thread>
#include <utility>

#include "commands/ipc_args.h"

namespace zorvik::commands {

namespace {

constexpr std::string_view COMMAND = "desktop_update";
constexpr std::string_view ACTION_KEY = "action";

void report_escaped(const char* what) {
  std::fprintf(stderr, "desktop_update task failed: %s\n", what);
  std::fflush(stderr);
}

}  // namespace

void run_desktop_update_command(platform::Invocation call, const DesktopUpdateBody& body) {
  // Only the answer side is kept: the request, and with it every handle on the
  // application, is let go before the body runs, and the body's own handle with it.
  const auto responder = std::move(call.responder);
  auto action = ipc_arg_string(call.message, COMMAND, ACTION_KEY);
  platform::AppHandle app = std::move(call.app);
  { [[maybe_unused]] const platform::Invocation released = std::move(call); }
  if (!action) {
    app = platform::AppHandle{};
    responder->reject(nlohmann::json(std::move(action).error()));
    return;
  }

  auto outcome = body(std::move(app), std::move(action).value());
  if (!outcome) {
    responder->reject(nlohmann::json(std::move(outcome).error()));
    return;
  }
  // The writer cannot fail on what the update actions build, but a text holding
  // invalid UTF-8 would make it throw later, where the page could no longer be told.
  try {
    (void)outcome->dump();
  } catch (const nlohmann::json::exception& e) {
    responder->reject(nlohmann::json(std::string("JSON error: ") + e.what()));
    return;
  }
  responder->resolve(std::move(outcome).value());
}

void spawn_desktop_update_command(platform::Invocation&& call, DesktopUpdateBody body) {
  try {
    std::thread([call = std::move(call), body = std::move(body)]() mutable noexcept {
      try {
        run_desktop_update_command(std::move(call), body);
      } catch (const std::exception& e) {
        report_escaped(e.what());
      } catch (...) {
        report_escaped("unknown exception");
      }
    }).detach();
  } catch (const std::exception& e) {
    // Without a thread the call could never be answered.
    std::fprintf(stderr, "cannot start a desktop_update thread: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
}

}  // namespace zorvik::commands
