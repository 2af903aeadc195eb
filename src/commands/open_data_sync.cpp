/*
 * Looks the requested key up in a platform table, then either steers the sync window that is
 * already open or builds a new one. The lookup comes first, so an unknown key is refused before
 * any window is touched. Both paths return a word that tells the page which of them was taken.
 */
#include "commands/open_data_sync.h"

#include <optional>
#include <utility>

#include "commands/sync_script.h"
#include "net/url.h"

namespace zorvik::commands {

namespace {

// Yields the webview itself, because the caller needs it for eval; the window is looked up just to
// confirm that the label belongs to a webview window. When that check fails the caller goes on to
// build a window.
std::optional<platform::WindowHandle> open_sync_window(const platform::AppHandle& app) {
  auto webview = app.webview_by_label(SYNC_WINDOW_LABEL);
  if (!webview) return std::nullopt;
  auto window = app.window_of(*webview);
  if (!window || !app.is_webview_window(*window)) return std::nullopt;
  return webview;
}

}  // namespace

util::Result<std::string> open_data_sync_in(const platform::AppHandle& app,
                                            std::string_view platform,
                                            std::span<const SyncPlatform> table) {
  const SyncPlatform* row = nullptr;
  for (const auto& candidate : table) {
    if (candidate.key == platform) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) {
    return util::err(std::string(UNSUPPORTED_PLATFORM_MESSAGE).append(platform));
  }
  const std::string start_url(row->start_url);

  if (auto webview = open_sync_window(app)) {
    // The table's addresses hold no quote, backslash or line break, so the address
    // goes into the script as it stands. Failures to send are of no use to the page.
    (void)webview->eval("location.href='" + start_url + "'");
    // Focusing is best effort, like the script: the answer is "navigated" whatever either call
    // reports.
    if (auto window = app.window_of(*webview)) (void)window->focus();
    return std::string("navigated");
  }

  auto parsed = net::parse_url(start_url);
  if (!parsed) {
    return util::err(
        std::string(URL_PARSE_FAILED_MESSAGE).append(net::url_error_name(parsed.error())));
  }

  platform::WindowOptions options;
  options.label = SYNC_WINDOW_LABEL;
  options.url = parsed->href();
  options.title = std::string(SYNC_WINDOW_TITLE);
  options.inner_size = SYNC_WINDOW_SIZE;
  options.init_scripts.push_back(platform::InitScript{sync_script(), true});
  auto built = app.build_window(std::move(options));
  // The platform's own error text is passed on unchanged and becomes the page's rejection.
  if (!built) return util::err(std::move(built).error());
  return std::string("opened");
}

util::Result<std::string> open_data_sync(platform::AppHandle app, std::string platform) {
  return open_data_sync_in(app, platform, SYNC_PLATFORMS);
}

}  // namespace zorvik::commands
