// The main window as the user sees it: caption, size, and every control's text and place.
#include <gtest/gtest.h>

#include "tests/e2e/Driver.h"
#include "tests/e2e/ProgramFolder.h"

namespace e2e {
namespace {

constexpr int kDesignDpi = 96;

// A program with a stored game folder (so no chooser opens) in which every scenario exists and
// no save slot is in use: the lists show bare scenario codes and marked save slots.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string game = folder_.MakeGameFolder("DADBDCDDDEDFDGDN", "");
    folder_.WriteSettings("[Quillbox]\r\nBaseDir=" + game + "\r\n");
    program_ = folder_.Start();
    window_ = program_->WaitMainWindow();
    ASSERT_NE(window_, nullptr) << "the main window did not open";
    if (DpiOf(window_) != kDesignDpi)
      GTEST_SKIP() << "the window is at " << DpiOf(window_)
                   << " DPI: the pixel sizes this test checks are those for 96 DPI (100 % scaling)";
  }
  void TearDown() override {
    if (window_) {
      PostMessageW(window_, WM_CLOSE, 0, 0);
      EXPECT_EQ(program_->WaitExit(), 0u);
    }
  }

  ProgramFolder folder_;
  std::unique_ptr<Program> program_;
  HWND window_ = nullptr;
};

TEST_F(MainWindow, IsCaptionedQuillockWithAClientAreaOf434By297) {
  EXPECT_EQ(TextOf(window_), "Quillock");
  SIZE client = ClientSize(window_);
  EXPECT_EQ(client.cx, 434);
  EXPECT_EQ(client.cy, 297);
  EXPECT_TRUE(program_->Boxes().empty());
}

struct Expected {
  const char* text;
  int left, top, width, height;  // width 0: sized by its text
};

TEST_F(MainWindow, ShowsTheLabelGroupsAndButtonsInTheirPlaces) {
  const Expected table[] = {
      {"セーブデータを選択して実行ボタンをクリックして下さい", 75, 24, 0, 0},
      {"シナリオ", 32, 48, 129, 156},
      {"セーブデータ", 184, 48, 209, 156},
      {"実行", 208, 224, 75, 25},
      {"設定", 32, 224, 75, 25},
      {"終了", 320, 224, 75, 25},
  };
  auto controls = ChildrenOf(window_);
  for (const Expected& e : table) {
    SCOPED_TRACE(e.text);
    const Control* c = FindByText(controls, e.text);
    if (!c) continue;
    EXPECT_EQ(c->place.left, e.left);
    EXPECT_EQ(c->place.top, e.top);
    if (e.width) {
      EXPECT_EQ(c->place.width, e.width);
      EXPECT_EQ(c->place.height, e.height);
    }
  }
  int buttons = 0, groups = 0;
  for (const Control& c : controls) {
    buttons += c.IsPushButton();
    groups += c.IsGroupBox();
  }
  EXPECT_EQ(buttons, 3);
  EXPECT_EQ(groups, 2);
}

// Each group's items stand in one column inside the group's client area (the frame less 2
// pixels at the sides and bottom and 15 at the top), 6 pixels in from either side, and share
// its height in equal parts without gaps.
void ExpectColumn(const std::vector<Control>& controls, const std::string& groupText,
                  const std::vector<std::string>& labels) {
  SCOPED_TRACE(groupText);
  const Control* group = FindByText(controls, groupText);
  ASSERT_NE(group, nullptr);
  std::vector<const Control*> items;
  for (const std::string& label : labels) {
    const Control* item = FindByText(controls, label);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->IsRadio()) << label;
    items.push_back(item);
  }
  int clientTop = group->place.top + 15;
  int clientBottom = group->place.top + group->place.height - 2;
  int nextTop = clientTop;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Place& p = items[i]->place;
    SCOPED_TRACE(labels[i]);
    EXPECT_EQ(p.left, group->place.left + 2 + 6);
    EXPECT_EQ(p.width, group->place.width - 4 - 12);
    EXPECT_EQ(p.top, nextTop);
    EXPECT_GE(p.height, 17);
    EXPECT_LE(p.height, 18);
    nextTop = p.top + p.height;
  }
  EXPECT_EQ(nextTop, clientBottom);
  EXPECT_TRUE(items.front()->Checked());
  for (std::size_t i = 1; i < items.size(); ++i) EXPECT_FALSE(items[i]->Checked()) << labels[i];
}

TEST_F(MainWindow, ListsTheSlotsInTheirGroupsWithTheFirstSelected) {
  auto controls = ChildrenOf(window_);
  ExpectColumn(controls, "シナリオ", {"DA", "DB", "DC", "DD", "DE", "DF", "DG", "DN"});
  ExpectColumn(
      controls, "セーブデータ",
      {"D0  ---", "D1  ---", "D2  ---", "D3  ---", "D4  ---", "D5  ---", "D6  ---", "D7  ---"});
}

}  // namespace
}  // namespace e2e
