/*
 * Turns the bytes of an .ico into one straight RGBA picture of an exact size. The directory is
 * parsed into entries, the nearest one is chosen, gdk-pixbuf decodes it alone, and the pixels are
 * copied into tight RGBA rows before the alpha rule and any scaling. Entries only view the input
 * bytes, so that span must outlive them. A failing step yields an empty value, which
 * decode_window_icon passes on as nullopt.
 */
#include "context/window_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace zorvik::context {
namespace {

constexpr std::size_t ICO_HEADER_SIZE = 6;
constexpr std::size_t ICO_ENTRY_SIZE = 16;
constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Little-endian, built byte by byte so neither alignment nor host byte order matters. There is no
// bounds check here: the caller must know that at + 1 lies inside b.
std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Each byte is widened before its shift; a top byte of 0x80 or more would otherwise be shifted
// into the sign bit of an int.
std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// One picture as the directory describes it. The sizes serve to choose an entry; the real ones are
// read from the decoded picture later. data is a view into the icon file, not a copy.
struct IcoEntry {
  std::uint32_t width;
  std::uint32_t height;
  std::uint16_t bit_count;
  std::span<const std::uint8_t> data;
};

// A bad header or a truncated directory gives an empty list, while an entry whose data lies
// outside the file is skipped on its own.
std::vector<IcoEntry> read_directory(std::span<const std::uint8_t> ico) {
  std::vector<IcoEntry> entries;
  if (ico.size() < ICO_HEADER_SIZE || read_u16(ico, 0) != 0 || read_u16(ico, 2) != 1)
    return entries;
  const std::size_t count = read_u16(ico, 4);
  // The whole table must fit before any entry is read: two entries need 6 + 2 * 16 = 38 bytes.
  if (ico.size() < ICO_HEADER_SIZE + count * ICO_ENTRY_SIZE) return entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = ICO_HEADER_SIZE + i * ICO_ENTRY_SIZE;
    const std::uint32_t size = read_u32(ico, at + 8);
    const std::uint32_t offset = read_u32(ico, at + 12);
    // Testing offset first keeps the subtraction from wrapping. In a 1000-byte file, offset 900
    // with size 200 is skipped because only 100 bytes remain.
    if (size == 0 || offset > ico.size() || size > ico.size() - offset) continue;
    // The format writes 256 as 0.
    entries.push_back(IcoEntry{ico[at] == 0 ? 256u : ico[at], ico[at + 1] == 0 ? 256u : ico[at + 1],
                               read_u16(ico, at + 6), ico.subspan(offset, size)});
  }
  return entries;
}

// Null only for an empty list; otherwise the pointer leads into entries and lasts as long as that
// vector. For a wanted 32x32, entries of 16x16 and 48x48 are both at distance 32, and 48x48 wins
// by area.
const IcoEntry* choose_entry(const std::vector<IcoEntry>& entries, IconSize want) {
  const auto distance = [&](const IcoEntry& e) {
    return std::llabs(static_cast<long long>(e.width) - want.width) +
           std::llabs(static_cast<long long>(e.height) - want.height);
  };
  const IcoEntry* best = nullptr;
  for (const IcoEntry& e : entries) {
    if (best == nullptr) {
      best = &e;
      continue;
    }
    const long long d = distance(e);
    const long long best_d = distance(*best);
    const std::uint64_t area = std::uint64_t{e.width} * e.height;
    const std::uint64_t best_area = std::uint64_t{best->width} * best->height;
    // The comparisons are strict, so a full tie keeps the earlier entry.
    if (d < best_d || (d == best_d && (area > best_area ||
                                       (area == best_area && e.bit_count > best->bit_count)))) {
      best = &e;
    }
  }
  return best;
}

bool is_png(std::span<const std::uint8_t> data) {
  return data.size() >= PNG_SIGNATURE.size() &&
         std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), data.begin());
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, GObjectUnref>;

// Naming the type makes gdk-pixbuf use that loader instead of guessing from the bytes.
PixbufPtr decode_with(const char* type, std::span<const std::uint8_t> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
  if (loader == nullptr) return nullptr;
  const std::unique_ptr<GdkPixbufLoader, GObjectUnref> owner(loader);
  const bool written =
      gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) != FALSE;
  // The loader must be closed whatever happened, or it complains when finalised.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  if (!written || !closed) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) return nullptr;
  // The loader owns the pixbuf and is released on return, so the caller needs a reference of its
  // own.
  return PixbufPtr(GDK_PIXBUF(g_object_ref(pixbuf)));
}

// The ICO loader picks its own favourite entry, so each entry is handed to it alone.
PixbufPtr decode_entry(const IcoEntry& entry) {
  // A PNG entry is a complete file already. A bitmap entry is a bare DIB, so it is wrapped below
  // in a new icon file with a single directory entry.
  if (is_png(entry.data)) return decode_with("png", entry.data);
  std::vector<std::uint8_t> single(ICO_HEADER_SIZE + ICO_ENTRY_SIZE, 0);
  single[2] = 1;
  single[4] = 1;
  // The mask turns 256 back into 0, as the format stores it.
  single[6] = static_cast<std::uint8_t>(entry.width & 0xff);
  single[7] = static_cast<std::uint8_t>(entry.height & 0xff);
  single[10] = 1;
  single[12] = static_cast<std::uint8_t>(entry.bit_count & 0xff);
  single[13] = static_cast<std::uint8_t>(entry.bit_count >> 8);
  const auto size = static_cast<std::uint32_t>(entry.data.size());
  // The picture now starts right behind the 22 bytes of header and entry, so its offset in the
  // source file no longer applies.
  const std::uint32_t offset = ICO_HEADER_SIZE + ICO_ENTRY_SIZE;
  for (int i = 0; i < 4; ++i) {
    single[14 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    single[18 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
  }
  single.insert(single.end(), entry.data.begin(), entry.data.end());
  return decode_with("ico", single);
}

// Tight RGBA rows, top-down; an image without an alpha channel is opaque.
std::vector<std::uint8_t> tight_rgba(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool has_alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // Source rows may be padded, output rows are not: 33 RGB pixels take 99 bytes and may have a
  // stride of 100, but fill 132 bytes here.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) *
                                 static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guint8* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      std::uint8_t* out =
          rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4;
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
      out[3] = has_alpha ? p[3] : 0xff;
    }
  }
  return rgba;
}

// For a bitmap entry whose colour carries no alpha at all, the AND mask decides:
// a clear mask bit is opaque, a set bit transparent. False when the mask is missing.
bool apply_mask(const IcoEntry& entry, std::vector<std::uint8_t>& rgba, int width, int height) {
  const auto data = entry.data;
  // 40 bytes is the size of a BITMAPINFOHEADER, which holds all the fields read below.
  if (data.size() < 40) return false;
  const std::uint32_t header_size = read_u32(data, 0);
  const auto dib_width = static_cast<std::int32_t>(read_u32(data, 4));
  const std::uint16_t bits = read_u16(data, 14);
  const std::uint32_t colours_used = read_u32(data, 32);
  if (dib_width != width || bits == 0 || bits > 32) return false;
  std::uint64_t palette = 0;
  // Only depths up to 8 bits have a palette, at 4 bytes a colour. A count of 0 means the full
  // table, so 4 bits give 16 colours and 64 bytes.
  if (bits <= 8) palette = 4ull * (colours_used != 0 ? colours_used : (1u << bits));
  // Rows are padded to 4 bytes: 33 pixels at 24 bits take 100 bytes in the colour part and 8 in
  // the mask.
  const std::uint64_t xor_row =
      ((std::uint64_t{static_cast<std::uint32_t>(width)} * bits + 31) / 32) * 4;
  const std::uint64_t and_row = ((std::uint64_t{static_cast<std::uint32_t>(width)} + 31) / 32) * 4;
  // The mask follows header, palette and colour rows; for 32x32 at 32 bits with a 40-byte header
  // that is 40 + 0 + 4096 = 4136. The decoded height is used because the one in an icon's DIB
  // header counts colour and mask rows together.
  const std::uint64_t mask_at =
      std::uint64_t{header_size} + palette + xor_row * static_cast<std::uint32_t>(height);
  if (mask_at > data.size() || and_row * static_cast<std::uint32_t>(height) > data.size() - mask_at)
    return false;
  for (int y = 0; y < height; ++y) {
    // Bitmap rows are stored bottom-up.
    const std::size_t row = mask_at + static_cast<std::size_t>(height - 1 - y) * and_row;
    for (int x = 0; x < width; ++x) {
      // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted by 5.
      const bool transparent = (data[row + static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1;
      rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4 + 3] =
          transparent ? 0 : 0xff;
    }
  }
  return true;
}

bool alpha_all_zero(const std::vector<std::uint8_t>& rgba) {
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != 0) return false;
  }
  return true;
}

}  // namespace

IconSize settle_icon_size(int metric_width, int metric_height) {
  const auto settle = [](int metric) {
    return static_cast<std::uint32_t>(metric > 0 ? metric : DEFAULT_ICON_SIZE);
  };
  return IconSize{settle(metric_width), settle(metric_height)};
}

std::optional<platform::Icon> decode_window_icon(std::span<const std::uint8_t> ico, IconSize size) {
  // The upper limit also keeps the later casts to int exact.
  if (size.width == 0 || size.height == 0 || size.width > 4096 || size.height > 4096)
    return std::nullopt;
  const std::vector<IcoEntry> entries = read_directory(ico);
  const IcoEntry* entry = choose_entry(entries, size);
  if (entry == nullptr) return std::nullopt;
  PixbufPtr decoded = decode_entry(*entry);
  if (!decoded) return std::nullopt;

  const int width = gdk_pixbuf_get_width(decoded.get());
  const int height = gdk_pixbuf_get_height(decoded.get());
  std::vector<std::uint8_t> rgba = tight_rgba(decoded.get());
  // The order matters: apply_mask overwrites alpha, so it may run only on a bitmap whose alpha is
  // zero throughout. A fully transparent PNG stays as it is, and a bitmap without a usable mask
  // fails instead of giving an invisible icon.
  if (!is_png(entry->data) && alpha_all_zero(rgba) && !apply_mask(*entry, rgba, width, height)) {
    return std::nullopt;
  }

  platform::Icon icon;
  icon.width = size.width;
  icon.height = size.height;
  if (static_cast<std::uint32_t>(width) == size.width &&
      static_cast<std::uint32_t>(height) == size.height) {
    icon.rgba = std::move(rgba);
    return icon;
  }
  // Scale from our own straight RGBA copy, so the mask rule above is kept.
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  PixbufPtr source(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4));
  // The pixbuf holds its own reference to the bytes, so ours can go at once, whether or not the
  // call succeeded.
  g_bytes_unref(bytes);
  if (!source) return std::nullopt;
  PixbufPtr scaled(gdk_pixbuf_scale_simple(source.get(), static_cast<int>(size.width),
                                           static_cast<int>(size.height), GDK_INTERP_BILINEAR));
  if (!scaled) return std::nullopt;
  // The scaled pixbuf has its own stride, so its rows are packed again.
  icon.rgba = tight_rgba(scaled.get());
  return icon;
}

std::optional<platform::Icon> load_default_window_icon() {
  return decode_window_icon(embedded_app_icon(),
                            settle_icon_size(LARGE_ICON_METRIC, LARGE_ICON_METRIC));
}

}  // namespace zorvik::context
