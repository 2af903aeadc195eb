#pragma once

// The default window icon: the program's embedded .ico, decoded at the system's
// large-icon size into straight RGBA. Any failure leaves the program without a
// default icon; it is never an error of start-up.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/app.h"

namespace zorvik::context {

inline constexpr int DEFAULT_ICON_SIZE = 32;

// The large-icon size the desktop uses for window icons. GTK offers no such metric
// before it is initialised on the main thread, and the context is generated on a
// thread of its own before that, so this is the size Windows reports at 100 % scale.
inline constexpr int LARGE_ICON_METRIC = 32;

struct IconSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Each dimension on its own: a metric of 0 or less gives DEFAULT_ICON_SIZE.
IconSize settle_icon_size(int metric_width, int metric_height);

// Picks the directory entry nearest to `size` (least |dw| + |dh|; on a tie the larger
// picture, which scales down better, then the deeper colour, then the earlier entry),
// decodes it, applies the entry's mask when it carries no alpha of its own, and scales
// it to exactly `size`. Nothing on any failure.
std::optional<platform::Icon> decode_window_icon(std::span<const std::uint8_t> ico, IconSize size);

// The embedded application icon at the large-icon size.
std::optional<platform::Icon> load_default_window_icon();

// The bytes of icons/icon.ico, embedded when the program is built.
std::span<const std::uint8_t> embedded_app_icon();

}  // namespace zorvik::context
