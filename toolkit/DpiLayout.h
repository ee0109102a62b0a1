// Pixel arithmetic of the native window: the window definition gives every place and size in
// pixels at 96 DPI, and the window shows them at its monitor's DPI. Kept free of Win32 types so
// that the rules stay plain integer arithmetic.
#pragma once

#include <vector>

namespace tk {

constexpr int kDesignDpi = 96;

struct PixelRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const PixelRect&) const = default;
};

// value * dpi / 96, rounded half away from zero (what MulDiv does).
int Scale(int designPixels, int dpi);

// Scales each edge on its own, so that rectangles that touch at 96 DPI still touch.
PixelRect ScaleRect(const PixelRect& design, int dpi);

// The part of a radio group's frame that holds its items: the frame less its border and caption.
// A 129 x 156 group has a 125 x 139 client area.
constexpr int kGroupInsetLeft = 2;
constexpr int kGroupInsetTop = 15;
constexpr int kGroupInsetRight = 2;
constexpr int kGroupInsetBottom = 2;
// Free space at either side of a radio item inside the client area.
constexpr int kRadioSideSpacing = 6;

PixelRect GroupClientRect(const PixelRect& group);

// The rectangles of count radio items stacked in one column in the group's client area: each
// spans the client width less the side spacing, and item i covers the rows from
// round(i * h / count) to round((i + 1) * h / count) of the client height h, so the items share
// the height in equal parts without gaps. Same coordinates as group.
std::vector<PixelRect> RadioItemRects(const PixelRect& group, int count);

}  // namespace tk
