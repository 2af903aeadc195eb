#include "platform/gtk/centring.h"

#include <gtest/gtest.h>

namespace platform::gtk {
namespace {

TEST(Centring, OuterRectangleSitsInTheMiddleOfTheWorkArea) {
  struct Case {
    Rect area;
    int width, height;
    Point expected;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1040}, 880, 660, {520, 190}},
      {{0, 0, 1920, 1040}, 881, 661, {519, 189}},       // odd differences round down
      {{1920, 24, 1280, 1000}, 880, 660, {2120, 194}},  // a monitor right of the first
      {{-1280, 0, 1280, 1024}, 400, 300, {-840, 362}},  // a monitor left of the origin
      {{0, 0, 1280, 1024}, 1280, 1024, {0, 0}},
      {{0, 0, 1280, 1024}, 2001, 1501, {-360, -238}},  // larger: truncates toward zero
      {{100, 50, 800, 600}, 1000, 1000, {0, -150}},
  };
  for (const Case& c : cases) {
    const Point p = centred_origin(c.area, c.width, c.height);
    EXPECT_EQ(p.x, c.expected.x) << c.width << "x" << c.height << " in " << c.area.width;
    EXPECT_EQ(p.y, c.expected.y) << c.width << "x" << c.height << " in " << c.area.height;
  }
}

}  // namespace
}  // namespace platform::gtk
