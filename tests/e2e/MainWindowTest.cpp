// The main window as the user sees it: caption, size, every control's text, place and font, the
// label's colour, the groups' items, and where Tab takes the focus.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/e2e/Driver.h"
#include "tests/e2e/ProgramFolder.h"

namespace e2e {
namespace {

constexpr int kDesignDpi = 96;
const char kLabel[] = "セーブデータを選択して実行ボタンをクリックして下さい";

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
      {kLabel, 75, 24, 0, 0},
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
  // The group holds these items and no others.
  const Place& frame = group->place;
  int inside = 0;
  for (const Control& c : controls) {
    inside += c.IsRadio() && c.place.left >= frame.left && c.place.top >= frame.top &&
              c.place.left + c.place.width <= frame.left + frame.width &&
              c.place.top + c.place.height <= frame.top + frame.height;
  }
  EXPECT_EQ(inside, static_cast<int>(labels.size()));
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
  EXPECT_EQ(
      std::count_if(controls.begin(), controls.end(), [](const Control& c) { return c.IsRadio(); }),
      16);
}

// Every control draws with the window's font: ＭＳ Ｐゴシック (full-width letters, an ordinary
// space) 12 pixels high at 96 DPI, in the Shift-JIS character set, so that the system picks a
// Japanese face whatever the user's language. Windows tells another process a control's font
// (WM_GETFONT, then GetObject); Wine tells it none (measured under Wine 8.0: WM_GETFONT from
// another process gives 0 for every control). Either way the label, which is sized to its text,
// shows the font by its size, measured here in the font made from that description.
TEST_F(MainWindow, EveryControlDrawsWithTheWindowsFont) {
  const auto controls = ChildrenOf(window_);
  ASSERT_EQ(controls.size(), 22u);  // the label, two groups of eight items, three buttons
  for (const Control& c : controls) {
    SCOPED_TRACE(c.text);
    if (const std::optional<LOGFONTW> font = FontOf(c.hwnd)) {
      EXPECT_EQ(Narrow(font->lfFaceName), "ＭＳ Ｐゴシック");
      EXPECT_EQ(font->lfHeight, -12);
      EXPECT_EQ(font->lfCharSet, SHIFTJIS_CHARSET);
      EXPECT_EQ(font->lfWeight, FW_NORMAL);
      EXPECT_FALSE(font->lfItalic);
    } else {
      EXPECT_TRUE(os::win32::RunningUnderWine()) << "the control's font cannot be read";
    }
  }

  const Control* label = FindByText(controls, kLabel);
  ASSERT_NE(label, nullptr);
  const os::win32::UniqueGdiObject font(CreateFontW(
      -12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"ＭＳ Ｐゴシック"));
  ASSERT_TRUE(font);
  const HDC dc = GetDC(nullptr);
  ASSERT_NE(dc, nullptr);
  const HGDIOBJ previous = SelectObject(dc, font.Get());
  const std::wstring text = Wide(kLabel);
  SIZE extent{};
  TEXTMETRICW metrics{};
  const bool measured =
      GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent) &&
      GetTextMetricsW(dc, &metrics);
  SelectObject(dc, previous);
  ReleaseDC(nullptr, dc);
  ASSERT_TRUE(measured);
  EXPECT_EQ(label->place.width, extent.cx);
  EXPECT_EQ(label->place.height, metrics.tmHeight);
}

// None of the buttons is the default one, and no control has the IDs that the dialog manager
// gives Enter and Esc: Enter on a radio item presses nothing, and Esc clicks nothing.
TEST_F(MainWindow, NoButtonIsTheDefaultAndNoControlTakesEnterOrEsc) {
  int buttons = 0;
  for (const Control& c : ChildrenOf(window_)) {
    SCOPED_TRACE(c.text);
    EXPECT_NE(c.id, IDOK);
    EXPECT_NE(c.id, IDCANCEL);
    if (!c.IsPushButton()) continue;
    ++buttons;
    EXPECT_EQ(c.style & BS_TYPEMASK, static_cast<DWORD>(BS_PUSHBUTTON)) << "a default button";
  }
  EXPECT_EQ(buttons, 3);
}

// Tab goes from the scenario list to the save slot list, each entered at its checked item, then
// to Run, Settings and Exit, and round again; the label and the group frames take no focus.
TEST_F(MainWindow, TabGoesThroughTheListsAtTheirCheckedItemsThenRunSettingsExit) {
  ASSERT_TRUE(BringToFront(window_)) << "the window did not come to the front";
  const HWND focus = WaitFocus(window_);
  ASSERT_NE(focus, nullptr) << "nothing has the focus";
  // The first tab stop has the focus when the window opens.
  EXPECT_EQ(TextOf(focus), "DA");
  // The texts of the controls that the focus reaches, one Tab after another.
  auto walk = [this](int presses) {
    std::vector<std::string> texts;
    while (presses-- > 0) {
      const HWND at = PressTab(window_);
      if (!at) {
        texts.push_back("(the focus did not move)");
        break;
      }
      texts.push_back(TextOf(at));
    }
    return texts;
  };
  EXPECT_EQ(walk(5), (std::vector<std::string>{"D0  ---", "実行", "設定", "終了", "DA"}));

  // With another item checked, the list is entered there.
  const auto controls = ChildrenOf(window_);
  const Control* dc = FindByText(controls, "DC");
  const Control* d4 = FindByText(controls, "D4  ---");
  ASSERT_NE(dc, nullptr);
  ASSERT_NE(d4, nullptr);
  ClickRadio(dc->hwnd);
  ClickRadio(d4->hwnd);
  ASSERT_TRUE(dc->Checked());
  ASSERT_TRUE(d4->Checked());
  ASSERT_EQ(FocusIn(window_), d4->hwnd) << "the click left the focus elsewhere";
  EXPECT_EQ(walk(5), (std::vector<std::string>{"実行", "設定", "終了", "DC", "D4  ---"}));
}

// The label is drawn in navy on the window's face. The darkest pixel of its text is navy where
// the text covers a whole pixel, and a mix of navy and the face where it covers part of one:
// either way its blue stands well above its red and green, which in black text it does not.
TEST_F(MainWindow, DrawsTheLabelInNavy) {
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof contrast;
  if (SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
      (contrast.dwFlags & HCF_HIGHCONTRASTON))
    GTEST_SKIP() << "high contrast is on: the label takes the theme's text colour";
  const auto controls = ChildrenOf(window_);
  const Control* label = FindByText(controls, kLabel);
  ASSERT_NE(label, nullptr);
  ASSERT_TRUE(BringToFront(window_)) << "the window did not come to the front";
  // The window may still be drawing: the picture is taken again until the text shows.
  COLORREF darkest = RGB(255, 255, 255);
  auto blue = [](COLORREF c) { return GetBValue(c) >= std::max(GetRValue(c), GetGValue(c)) + 64; };
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  do {
    const std::optional<Picture> picture = ClientPicture(window_);
    ASSERT_TRUE(picture) << "no picture of the window";
    const Place& p = label->place;
    ASSERT_LE(p.left + p.width, picture->width);
    ASSERT_LE(p.top + p.height, picture->height);
    darkest = RGB(255, 255, 255);
    auto sum = [](COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c); };
    for (int y = p.top; y < p.top + p.height; ++y)
      for (int x = p.left; x < p.left + p.width; ++x)
        if (sum(picture->At(x, y)) < sum(darkest)) darkest = picture->At(x, y);
    if (blue(darkest)) break;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_TRUE(blue(darkest)) << "the darkest pixel of the label is RGB(" << int{GetRValue(darkest)}
                             << ", " << int{GetGValue(darkest)} << ", " << int{GetBValue(darkest)}
                             << ")";
}

}  // namespace
}  // namespace e2e
