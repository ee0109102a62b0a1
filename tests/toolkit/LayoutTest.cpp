// The native window's pixel arithmetic: radio items stacked evenly, and scaling that keeps
// touching rectangles touching.
#include <gtest/gtest.h>

#include "toolkit/DpiLayout.h"

namespace {

using tk::PixelRect;

struct GroupCase {
  const char* name;
  PixelRect group;  // at 96 DPI
  int dpi;
};

class RadioLayout : public ::testing::TestWithParam<GroupCase> {};

TEST_P(RadioLayout, ItemsShareTheClientHeightWithoutGaps) {
  const GroupCase& c = GetParam();
  const auto items = tk::RadioItemRects(c.group, 8);
  ASSERT_EQ(items.size(), 8u);
  const PixelRect client = tk::GroupClientRect(c.group);
  EXPECT_EQ(client.Height(), 139);
  EXPECT_EQ(items.front().top, client.top);
  EXPECT_EQ(items.back().bottom, client.bottom);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const PixelRect shown = tk::ScaleRect(items[i], c.dpi);
    EXPECT_EQ(items[i].Width(), client.Width() - 12);
    EXPECT_GE(items[i].Height(), 17);
    EXPECT_LE(items[i].Height(), 18);
    if (i > 0) {
      EXPECT_EQ(items[i].top, items[i - 1].bottom);
      EXPECT_EQ(shown.top, tk::ScaleRect(items[i - 1], c.dpi).bottom);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, RadioLayout,
                         ::testing::Values(GroupCase{"Scenario96", {32, 48, 161, 204}, 96},
                                           GroupCase{"SaveData96", {184, 48, 393, 204}, 96},
                                           GroupCase{"Scenario144", {32, 48, 161, 204}, 144},
                                           GroupCase{"SaveData120", {184, 48, 393, 204}, 120}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Scaling, KeepsProportionsAt150Percent) {
  EXPECT_EQ(tk::Scale(434, 144), 651);
  EXPECT_EQ(tk::Scale(297, 144), 446);  // 445.5 rounds away from zero
  EXPECT_EQ(tk::Scale(-12, 144), -18);
  EXPECT_EQ(tk::ScaleRect({75, 24, 350, 36}, 96), (PixelRect{75, 24, 350, 36}));
}

}  // namespace
