/*
 * Converts design pixels to a monitor's DPI and divides a radio group's client area into item
 * rows. Both go through DivideRounded, with factors widened to 64 bits before they are multiplied,
 * so the products cannot overflow.
 */
#include "toolkit/DpiLayout.h"

#include <cstdint>

namespace tk {

namespace {
// numerator / denominator rounded half away from zero; denominator > 0.
int DivideRounded(std::int64_t numerator, std::int64_t denominator) {
  std::int64_t half = denominator / 2;
  // Integer division drops the fraction, so a negative numerator is rounded as a positive one and
  // negated again: -2 at 120 DPI is -240 / 96, and (240 + 48) / 96 = 3 gives -3.
  std::int64_t q =
      numerator >= 0 ? (numerator + half) / denominator : -((-numerator + half) / denominator);
  return static_cast<int>(q);
}
}  // namespace

int Scale(int designPixels, int dpi) {
  return DivideRounded(static_cast<std::int64_t>(designPixels) * dpi, kDesignDpi);
}

PixelRect ScaleRect(const PixelRect& design, int dpi) {
  return {Scale(design.left, dpi), Scale(design.top, dpi), Scale(design.right, dpi),
          Scale(design.bottom, dpi)};
}

PixelRect GroupClientRect(const PixelRect& group) {
  return {group.left + kGroupInsetLeft, group.top + kGroupInsetTop, group.right - kGroupInsetRight,
          group.bottom - kGroupInsetBottom};
}

std::vector<PixelRect> RadioItemRects(const PixelRect& group, int count) {
  std::vector<PixelRect> rects;
  if (count <= 0) return rects;
  PixelRect client = GroupClientRect(group);
  int h = client.Height();
  rects.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    int top = DivideRounded(static_cast<std::int64_t>(i) * h, count);
    // The next item's top comes from the same expression, so rounding opens no gap: height 139
    // with 4 items has edges 0, 35, 70, 104 and 139.
    int bottom = DivideRounded(static_cast<std::int64_t>(i + 1) * h, count);
    rects.push_back({client.left + kRadioSideSpacing, client.top + top,
                     client.right - kRadioSideSpacing, client.top + bottom});
  }
  return rects;
}

}  // namespace tk
