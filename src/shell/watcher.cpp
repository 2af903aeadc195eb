#include "shell/watcher.h"

#include "net/url.h"
#include "shell/constants.h"
#include "shell/window_mode.h"
#include "util/fatal.h"

namespace zorvik::shell {

namespace {

void apply_look(const platform::WindowHandle& window, const WindowLook& look) {
  // Every request goes out even when an earlier one could not be queued; the
  // loop carries them out in this order, so the size is set before centring.
  (void)window.set_title(std::string(look.title));
  (void)window.set_resizable(look.resizable);
  (void)window.set_inner_size(look.inner_size);
  (void)window.center();
  (void)window.show();
  (void)window.focus();
}

}  // namespace

void watch_pass(const platform::WindowHandle& window, std::string& last_path) {
  util::Result<std::string> address = window.current_url();
  if (!address) {
    return;
  }
  util::Result<net::Url, net::UrlErrorKind> url = net::parse_url(address.value());
  if (!url) {
    return;
  }
  const std::string_view path = serialized_path(url->href());
  if (path.empty() || path == last_path) {
    return;
  }
  last_path = path;
  apply_look(window, look_of(mode_for_path(last_path)));
}

void watch_window_mode(platform::WindowHandle window, const util::Sleep& sleep) {
  std::string last_path;
  for (;;) {
    sleep(WINDOW_MODE_POLL_INTERVAL);
    watch_pass(window, last_path);
  }
}

void window_mode_watcher_thread(platform::WindowHandle window, util::Sleep sleep) noexcept {
  util::run_outermost(util::UNNAMED_THREAD, [&] { watch_window_mode(std::move(window), sleep); });
}

}  // namespace zorvik::shell
