#pragma once

// The one window a web-view bench runs its page in.

#include <optional>
#include <string>
#include <utility>

#include "platform/app.h"

namespace bench {

// Builds the window (400 x 300 logical pixels) and keeps its handle in `view`.
inline util::Result<void> open_bench_window(const platform::AppHandle& app, std::string label,
                                            std::string url,
                                            std::optional<platform::WindowHandle>& view) {
  platform::WindowOptions options;
  options.label = std::move(label);
  options.url = std::move(url);
  options.inner_size = platform::LogicalSize{400, 300};
  auto built = app.build_window(std::move(options));
  if (!built) return util::err(built.error());
  view = std::move(built).value();
  return util::Ok{};
}

}  // namespace bench
