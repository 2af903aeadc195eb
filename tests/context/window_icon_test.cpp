/*
 * Tests the choice, decoding and scaling of the window icon with icon files assembled in memory.
 * put16 and put32 write the fields, solid_png and dib32 make the image data, and ico wraps them in
 * a directory. The result goes through decode_window_icon, and pixel reads single colours back
 * from the RGBA output. The last test leaves the synthetic files behind and checks the embedded
 * application icon against the one in the source tree.
 */
#include "context/window_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::context {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgba = std::array<std::uint8_t, 4>;

// Appends the low 16 bits with the low byte first, as the icon and bitmap formats require: 0x1234
// becomes 34 12. Higher bits are dropped.
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, so that the four bytes come out in little-endian order: 40 becomes 28 00 00 00.
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

// A PNG filled with one colour; without alpha when `alpha` is absent.
Bytes solid_png(int width, int height, Rgba colour, bool with_alpha) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, with_alpha, 8, width, height);
  // The fill colour is packed as 0xRRGGBBAA, so opaque red is 0xff0000ff. In a pixbuf without an
  // alpha channel the last byte has no effect.
  gdk_pixbuf_fill(pixbuf, (std::uint32_t{colour[0]} << 24) | (std::uint32_t{colour[1]} << 16) |
                              (std::uint32_t{colour[2]} << 8) | colour[3]);
  gchar* buffer = nullptr;
  gsize size = 0;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  EXPECT_TRUE(saved);
  Bytes png(reinterpret_cast<std::uint8_t*>(buffer),
            reinterpret_cast<std::uint8_t*>(buffer) + size);
  // The buffer was allocated by GLib and copied into the vector above, so it is released here with
  // g_free.
  g_free(buffer);
  return png;
}

// A 32-bit icon bitmap: `pixels` top-down as B, G, R, A; `mask` top-down, one
// string per row, '1' for a set (transparent) bit.
Bytes dib32(int width, int height, const std::vector<Rgba>& bgra,
            const std::vector<std::string>& mask, bool with_mask = true) {
  Bytes b;
  // The header states its own size of 40 bytes: three 32-bit fields, two 16-bit ones and the six
  // zeros below, 12 + 4 + 24.
  put32(b, 40);
  put32(b, static_cast<std::uint32_t>(width));
  // In an icon the stated height counts the colour rows and the mask rows together, so a 2x2 image
  // says 4.
  put32(b, static_cast<std::uint32_t>(height * 2));
  put16(b, 1);
  put16(b, 32);
  for (int i = 0; i < 6; ++i) put32(b, 0);
  // Bitmap rows are stored from the bottom up, while the callers list them top-down.
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const Rgba& p = bgra[static_cast<std::size_t>(y * width + x)];
      b.insert(b.end(), p.begin(), p.end());
    }
  }
  // The header still announces the mask rows, so the data ends too early, as the missing-mask case
  // wants.
  if (!with_mask) return b;
  // Mask rows hold one bit per pixel and are padded to 32 bits: width 2 takes 4 bytes, width 33
  // takes 8.
  const int row_bytes = ((width + 31) / 32) * 4;
  for (int y = height - 1; y >= 0; --y) {
    Bytes row(static_cast<std::size_t>(row_bytes), 0);
    for (int x = 0; x < width; ++x) {
      if (mask[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '1') {
        // The leftmost pixel is the highest bit of its byte: x = 1 sets 0x40 in byte 0, and x = 9
        // sets 0x40 in byte 1.
        row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// One image of an icon file: the size its directory entry states, and the encoded data, either a
// PNG or the output of dib32. Nothing here checks that the two agree.
struct Entry {
  std::uint32_t width;
  std::uint32_t height;
  Bytes data;
};

// Writes the 6-byte header, one 16-byte directory entry per image and then the image data, packed
// without gaps.
Bytes ico(const std::vector<Entry>& entries) {
  Bytes b;
  put16(b, 0);
  put16(b, 1);
  put16(b, static_cast<std::uint32_t>(entries.size()));
  // The first image starts right after the directory: at byte 22 with one entry, at 70 with four.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
  for (const Entry& e : entries) {
    // The size field is a single byte, and the format writes 256 as 0.
    b.push_back(static_cast<std::uint8_t>(e.width == 256 ? 0 : e.width));
    b.push_back(static_cast<std::uint8_t>(e.height == 256 ? 0 : e.height));
    b.push_back(0);
    b.push_back(0);
    put16(b, 1);
    put16(b, 32);
    put32(b, static_cast<std::uint32_t>(e.data.size()));
    put32(b, offset);
    offset += static_cast<std::uint32_t>(e.data.size());
  }
  // Must follow the order of the directory loop, because the offsets were added up in that order.
  for (const Entry& e : entries) b.insert(b.end(), e.data.begin(), e.data.end());
  return b;
}

// Rows are packed without padding, four bytes per pixel: (1, 1) in an icon 2 wide starts at byte
// 12. The coordinates must lie inside the icon.
Rgba pixel(const platform::Icon& icon, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * icon.width + x) * 4;
  return {icon.rgba[at], icon.rgba[at + 1], icon.rgba[at + 2], icon.rgba[at + 3]};
}

// Each entry is filled with a colour that names its size, so the output tells
// which entry was chosen.
Rgba colour_of(std::uint32_t size) {
  // The size is split over red and green because 256 does not fit one byte: it gives red 0 and
  // green 1, while 48 gives red 48 and green 0.
  return {static_cast<std::uint8_t>(size & 0xff), static_cast<std::uint8_t>(size >> 8), 0x5a, 0xff};
}

// A metric of zero or less is replaced by 32 without touching the other one, so 0 by 48 settles to
// 32 by 48.
TEST(WindowIconSize, EachDimensionFallsBackOnItsOwn) {
  struct Case {
    int metric_width, metric_height;
    std::uint32_t width, height;
  };
  const Case cases[] = {{32, 32, 32, 32}, {0, 48, 32, 48},  {48, 0, 48, 32},
                        {-1, -7, 32, 32}, {16, 24, 16, 24}, {256, 256, 256, 256}};
  for (const Case& c : cases) {
    const IconSize size = settle_icon_size(c.metric_width, c.metric_height);
    EXPECT_EQ(size.width, c.width) << c.metric_width;
    EXPECT_EQ(size.height, c.height) << c.metric_height;
  }
}

TEST(WindowIconDecode, PicksTheNearestEntryAndScalesToTheAskedSize) {
  std::vector<Entry> entries;
  for (std::uint32_t s : {16u, 32u, 48u, 256u})
    entries.push_back(
        {s, s, solid_png(static_cast<int>(s), static_cast<int>(s), colour_of(s), false)});
  const Bytes file = ico(entries);
  struct Case {
    IconSize want;
    std::uint32_t chosen;
  };
  // The distance decides and ties go to the larger entry: 24 is 8 away from both 16 and 32 and
  // takes 32, while 100 is 52 from 48 but 156 from 256 and takes 48. For 16x48 the entries 16, 32
  // and 48 each differ by 32 in total, and 48 is expected.
  const Case cases[] = {
      {{32, 32}, 32},    {{16, 16}, 16}, {{48, 48}, 48},
      {{256, 256}, 256}, {{40, 40}, 48},  // equally far from 32 and 48: the larger scales down
      {{24, 24}, 32},    {{20, 20}, 16}, {{100, 100}, 48},
      {{200, 200}, 256}, {{16, 48}, 48}, {{1, 1}, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.want.width) + "x" + std::to_string(c.want.height));
    const auto icon = decode_window_icon(file, c.want);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, c.want.width);
    EXPECT_EQ(icon->height, c.want.height);
    // Fatal because the pixel reads below index into this buffer.
    ASSERT_EQ(icon->rgba.size(), std::size_t{c.want.width} * c.want.height * 4);
    EXPECT_EQ(pixel(*icon, 0, 0), colour_of(c.chosen));
    // The opposite corner shows that scaling a plain colour leaves it exact up to the last pixel.
    EXPECT_EQ(pixel(*icon, c.want.width - 1, c.want.height - 1), colour_of(c.chosen));
  }
}

TEST(WindowIconDecode, PngEntriesKeepTheirAlphaOrBecomeOpaque) {
  // The entry and the requested size are both 2x2, so no scaling can alter the alpha under test.
  const auto decode = [](Bytes png) {
    return decode_window_icon(ico({{2, 2, std::move(png)}}), {2, 2});
  };
  // The colour is given alpha 0, yet 255 is expected: without an alpha channel the image counts as
  // opaque.
  const auto red = decode(solid_png(2, 2, {255, 0, 0, 0}, false));
  ASSERT_TRUE(red);
  EXPECT_EQ(pixel(*red, 1, 1), (Rgba{255, 0, 0, 255}));
  const auto translucent = decode(solid_png(2, 2, {0, 0, 255, 128}, true));
  ASSERT_TRUE(translucent);
  EXPECT_EQ(pixel(*translucent, 0, 1), (Rgba{0, 0, 255, 128}));
  // A fully transparent PNG stays transparent: only bitmaps carry a mask.
  const auto clear = decode(solid_png(2, 2, {0, 255, 0, 0}, true));
  ASSERT_TRUE(clear);
  EXPECT_EQ(pixel(*clear, 0, 0)[3], 0);
}

TEST(WindowIconDecode, BitmapAlphaRuleAndByteOrder) {
  // Top row red, green; bottom row blue, white (stored B, G, R, A).
  const auto pixels = [](std::uint8_t alpha) {
    return std::vector<Rgba>{
        {0, 0, 255, alpha}, {0, 255, 0, alpha}, {255, 0, 0, alpha}, {255, 255, 255, alpha}};
  };
  // Sets the bits of the green pixel at (1, 0) and the blue one at (0, 1), so only those two turn
  // transparent when the mask applies.
  const std::vector<std::string> mask = {"01", "10"};

  const struct {
    std::uint8_t alpha;
    std::array<Rgba, 4> expected;  // R, G, B, A at (0, 0), (1, 0), (0, 1), (1, 1)
  } cases[] = {
      // Some alpha present: kept as read, the mask ignored.
      {200, {{{255, 0, 0, 200}, {0, 255, 0, 200}, {0, 0, 255, 200}, {255, 255, 255, 200}}}},
      // No alpha at all: opaque where the mask is clear, transparent where it is set.
      {0, {{{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 0}, {255, 255, 255, 255}}}},
  };
  for (const auto& c : cases) {
    const auto icon = decode_window_icon(ico({{2, 2, dib32(2, 2, pixels(c.alpha), mask)}}), {2, 2});
    ASSERT_TRUE(icon);
    for (std::uint32_t i = 0; i < 4; ++i) {
      // The index runs row by row: i = 2 is x = 0, y = 1.
      EXPECT_EQ(pixel(*icon, i % 2, i / 2), c.expected[i])
          << "alpha " << int{c.alpha} << ", pixel " << i;
    }
  }

  // The mask is needed and missing: no icon.
  EXPECT_FALSE(decode_window_icon(ico({{2, 2, dib32(2, 2, pixels(0), mask, false)}}), {2, 2}));
}

// Each case damages one part of a file that is otherwise readable, apart from the empty and
// garbage inputs, and must give an empty result.
TEST(WindowIconDecode, UnreadableIconsGiveNoIcon) {
  const Bytes good_png = solid_png(4, 4, {1, 2, 3, 255}, false);
  Bytes truncated_directory = ico({{4, 4, good_png}});
  // Leaves the 6-byte header, which still promises an entry, and only 6 of that entry's 16 bytes.
  truncated_directory.resize(12);
  Bytes offset_outside = ico({{4, 4, good_png}});
  // The entry begins at byte 6 and its offset field at 18, so this is the third of four bytes and
  // turns the offset 22 into 0xff0016.
  offset_outside[20] = 0xff;  // image offset far beyond the file
  Bytes corrupt_png = good_png;
  // The directory is built from the shortened data, so its size and offset fit and only the PNG
  // itself is broken.
  corrupt_png.resize(corrupt_png.size() / 2);
  Bytes not_an_icon = ico({{4, 4, good_png}});
  not_an_icon[2] = 2;  // a cursor file, not an icon

  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"empty", {}},
      {"garbage", Bytes(64, 0xab)},
      {"no entries", ico({})},
      {"truncated directory", truncated_directory},
      {"offset outside the file", offset_outside},
      {"corrupt image", ico({{4, 4, corrupt_png}})},
      {"cursor", not_an_icon},
  };
  for (const auto& [what, bytes] : cases) {
    EXPECT_FALSE(decode_window_icon(bytes, {32, 32}).has_value()) << what;
  }
  // A valid file still decodes, so the cases above fail for their own reason.
  EXPECT_TRUE(decode_window_icon(ico({{4, 4, good_png}}), {32, 32}).has_value());
}

// Needs ZORVIK_SOURCE_DIR to point at the source tree. The byte comparison fails when the icon on
// disk changes without the embedded copy following.
TEST(DefaultWindowIcon, IsTheEmbeddedApplicationIconAtTheLargeIconSize) {
  const char* source_dir = std::getenv("ZORVIK_SOURCE_DIR");
  ASSERT_NE(source_dir, nullptr);
  std::ifstream file(std::string(source_dir) + "/icons/icon.ico", std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const Bytes on_disk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto embedded = embedded_app_icon();
  EXPECT_EQ(Bytes(embedded.begin(), embedded.end()), on_disk);

  // Seven PNG entries, 16 to 256 pixels.
  ASSERT_GE(on_disk.size(), 6u + 7 * 16);
  // The entry count is stored at bytes 4 and 5; this reads its low byte.
  EXPECT_EQ(on_disk[4], 7);
  // The width bytes of the directory entries in file order; the final 0 stands for 256.
  const std::uint32_t sides[] = {16, 24, 32, 48, 64, 128, 0};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(on_disk[6 + i * 16], sides[i]) << i;

  const auto icon = load_default_window_icon();
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  // 32 by 32 pixels at four bytes each.
  EXPECT_EQ(icon->rgba.size(), 4096u);
  EXPECT_EQ(pixel(*icon, 0, 0)[3], 255);
}

}  // namespace
}  // namespace zorvik::context
