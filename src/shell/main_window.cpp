/*
 * Builds the main window and starts two detached threads beside it: one runs the update check, the
 * other polls the window's address and restyles the window to match. The hook made here owns the
 * address and the seams; each run parses the address, builds the hidden window and starts the
 * threads only once that window exists. A failed window build goes back to the caller, whereas a
 * bad address or a refused thread ends the process.
 */
#include "shell/main_window.h"

#include "context/window_labels.h"
#include "net/url.h"
#include "shell/constants.h"
#include "shell/desktop_info.h"
#include "shell/watcher.h"
#include "util/fatal.h"

namespace zorvik::shell {

platform::WindowOptions main_window_options(std::string url) {
  platform::WindowOptions options;
  options.label = std::string(context::MAIN_WINDOW_LABEL);
  options.url = std::move(url);
  options.title = std::string(LOGIN_WINDOW_TITLE);
  options.inner_size = LOGIN_WINDOW_SIZE;
  options.resizable = false;
  // Stays hidden until the watcher's first successful pass, which applies the look for the current
  // path and then shows the window.
  options.visible = false;
  options.centred = true;
  options.init_scripts.push_back(
      platform::InitScript{.source = desktop_info_script(), .main_frame_only = true});
  return options;
}

void update_check_thread(platform::AppHandle app,
                         const std::function<void(platform::AppHandle)>& update_check) noexcept {
  util::run_outermost(util::UNNAMED_THREAD, [&] { update_check(std::move(app)); });
}

namespace {

// Unnamed, and on the standard stack whatever the process's default.
void start_background_thread(const util::ThreadStart& start, std::function<void()> body) {
  util::Result<void> started = util::start_detached(
      start, std::move(body),
      util::ThreadOptions{.stack_size = STANDARD_THREAD_STACK_SIZE, .name = {}});
  if (!started) {
    util::fatal_exit(std::string(SPAWN_FAILURE_MESSAGE) + ": " + started.error());
  }
}

}  // namespace

util::Result<void> setup_main_window(platform::AppHandle app, std::string start_url,
                                     const SetupSeams& seams) {
  util::Result<net::Url, net::UrlErrorKind> url = net::parse_url(start_url);
  if (!url) {
    util::fatal_exit(std::string(INVALID_START_URL_MESSAGE) + ": " +
                     std::string(net::url_error_name(url.error())));
  }
  util::Result<platform::WindowHandle> window = app.build_window(main_window_options(url->href()));
  if (!window) {
    return util::err(std::move(window).error());
  }

  // The check is copied into the closure because the detached thread may outlive `seams`, which is
  // only a reference here.
  start_background_thread(seams.start_thread,
                          [app, check = seams.update_check] { update_check_thread(app, check); });
  // The body moves its captures out, so it must be mutable and is good for one run.
  start_background_thread(seams.start_thread,
                          [watched = std::move(window).value(), sleep = seams.sleep]() mutable {
                            window_mode_watcher_thread(std::move(watched), std::move(sleep));
                          });
  return {};
}

platform::SetupHook make_setup_hook(std::string start_url, SetupSeams seams) {
  return [start_url = std::move(start_url), seams = std::move(seams)](platform::AppHandle app) {
    return setup_main_window(std::move(app), start_url, seams);
  };
}

}  // namespace zorvik::shell
