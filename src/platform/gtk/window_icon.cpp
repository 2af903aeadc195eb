/*
 * Wraps raw RGBA icon bytes in a GdkPixbuf after checking that their count fits the stated size.
 */
#include "platform/gtk/window_icon.h"

#include <cstddef>
#include <limits>

namespace platform::gtk {

GObjectPtr<GdkPixbuf> make_pixbuf(const Icon& icon) {
  // Keeps the stride within int: 536870911 * 4 = 2147483644.
  constexpr auto MAX_SIDE = static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4);
  if (icon.width == 0 || icon.height == 0 || icon.width > MAX_SIDE || icon.height > MAX_SIDE) {
    return nullptr;
  }
  const std::size_t stride = std::size_t{icon.width} * 4;
  // Rows carry no padding, so a 2 x 3 icon needs exactly 24 bytes.
  if (icon.rgba.size() != stride * icon.height) return nullptr;
  GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(stride));
  g_bytes_unref(pixels);
  return adopt(pixbuf);
}

}  // namespace platform::gtk
