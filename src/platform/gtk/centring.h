#pragma once

// Window placement arithmetic, kept free of GTK so it can be checked without a display.

namespace platform::gtk {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Point {
  int x = 0;
  int y = 0;
};

// Where the outer rectangle's top-left corner goes so that it sits in the middle
// of `work_area`. Halves truncate toward zero, so a window larger than the area
// overhangs it equally on both sides instead of being shrunk.
constexpr Point centred_origin(const Rect& work_area, int outer_width, int outer_height) {
  return Point{work_area.x + (work_area.width - outer_width) / 2,
               work_area.y + (work_area.height - outer_height) / 2};
}

}  // namespace platform::gtk
