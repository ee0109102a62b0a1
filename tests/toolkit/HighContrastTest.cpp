// The label's colours in a high-contrast theme: the form answers WM_CTLCOLORSTATIC, which is what
// the label draws with, in the theme's colours there and in its own navy elsewhere, and follows a
// change of theme while it runs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "os/Win32.h"
#include "toolkit/Controls.h"
#include "toolkit/win32/FormWindow.h"

namespace {

bool themeIsHighContrast = false;
bool StandInTheme() { return themeIsHighContrast; }

struct DrawingColours {
  COLORREF text;
  COLORREF background;
};

// What the form tells a static control to draw with, as the control itself asks before drawing.
DrawingColours ColoursFor(HWND form, HWND control) {
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_NE(dc, nullptr);
  const LRESULT brush = SendMessageW(form, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                     reinterpret_cast<LPARAM>(control));
  EXPECT_NE(brush, 0);
  DrawingColours colours{GetTextColor(dc), GetBkColor(dc)};
  DeleteDC(dc);
  return colours;
}

class HighContrast : public ::testing::Test {
 protected:
  explicit HighContrast(tk::win32::HighContrastQuery query = &StandInTheme)
      : window_(form_, dpi_, query) {
    themeIsHighContrast = false;
    form_.Caption = "Theme";
    form_.ClientWidth = 434;
    form_.ClientHeight = 297;
    form_.IconResource.clear();  // the test program has no icon resource
    form_.Font.Name = "Arial";
    form_.Font.Height = -12;
    label_ = form_.Add<tk::TLabel>("Label1", 75, 24, 275, 12);
    label_->SetCaption("Choose a slot");
    label_->Font = form_.Font;
    label_->Font.Color = tk::clNavy;
  }

  void Create() {
    window_.Create();
    ASSERT_NE(window_.Handle(), nullptr);
    labelWindow_ = GetWindow(window_.Handle(), GW_CHILD);
    ASSERT_NE(labelWindow_, nullptr);
  }
  DrawingColours LabelColours() const { return ColoursFor(window_.Handle(), labelWindow_); }

  static constexpr COLORREF kNavy = RGB(0, 0, 0x80);

  tk::TForm form_;
  tk::TLabel* label_ = nullptr;
  tk::win32::DpiFunctions dpi_;
  tk::win32::FormWindow window_;
  HWND labelWindow_ = nullptr;
};

TEST_F(HighContrast, NormalThemeKeepsNavy) {
  Create();
  const DrawingColours colours = LabelColours();
  EXPECT_EQ(colours.text, kNavy);
  EXPECT_EQ(colours.background, GetSysColor(COLOR_BTNFACE));
}

TEST_F(HighContrast, StartsInTheThemesTextColour) {
  // Otherwise the case cannot tell the theme's colour from navy.
  ASSERT_NE(GetSysColor(COLOR_BTNTEXT), kNavy);
  themeIsHighContrast = true;
  Create();
  const DrawingColours colours = LabelColours();
  EXPECT_EQ(colours.text, GetSysColor(COLOR_BTNTEXT));
  EXPECT_EQ(colours.background, GetSysColor(COLOR_BTNFACE));
}

// Each message that tells of a change of theme: the window reads the theme again and redraws the
// label, in both directions.
struct ThemeMessage {
  const char* name;
  UINT message;
  WPARAM wParam;
};

void PrintTo(const ThemeMessage& m, std::ostream* os) { *os << m.name; }

class HighContrastChange : public HighContrast,
                           public ::testing::WithParamInterface<ThemeMessage> {};

TEST_P(HighContrastChange, FollowsTheThemeWhileRunning) {
  ASSERT_NE(GetSysColor(COLOR_BTNTEXT), kNavy);
  const ThemeMessage& m = GetParam();
  Create();
  ShowWindow(window_.Handle(), SW_SHOWNOACTIVATE);
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "high contrast on" : "high contrast off");
    // Nothing left to draw, so that what the change invalidates shows.
    ASSERT_TRUE(RedrawWindow(window_.Handle(), nullptr, nullptr,
                             RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASENOW));
    ASSERT_FALSE(GetUpdateRect(labelWindow_, nullptr, FALSE));

    themeIsHighContrast = on;
    SendMessageW(window_.Handle(), m.message, m.wParam, 0);
    EXPECT_EQ(LabelColours().text, on ? GetSysColor(COLOR_BTNTEXT) : kNavy);
    EXPECT_TRUE(GetUpdateRect(labelWindow_, nullptr, FALSE)) << "the label is not redrawn";
  }
  window_.Destroy();
}

INSTANTIATE_TEST_SUITE_P(Messages, HighContrastChange,
                         ::testing::Values(ThemeMessage{"SysColorChange", WM_SYSCOLORCHANGE, 0},
                                           ThemeMessage{"SettingChange", WM_SETTINGCHANGE,
                                                        SPI_SETHIGHCONTRAST}),
                         [](const auto& param) { return std::string(param.param.name); });

// The system's own switch, with the window asking the system. The theme is put back as found.
class SystemHighContrast : public HighContrast {
 protected:
  SystemHighContrast() : HighContrast(&tk::win32::SystemHighContrast) {}
};

TEST_F(SystemHighContrast, SwitchingItOnGivesTheThemesTextColour) {
  HIGHCONTRASTW found{};
  found.cbSize = sizeof found;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof found, &found, 0));
  const std::wstring foundScheme = found.lpszDefaultScheme ? found.lpszDefaultScheme : L"";
  if (found.dwFlags & HCF_HIGHCONTRASTON)
    GTEST_SKIP() << "high contrast is on already, so switching it on cannot be tried";

  Create();
  HIGHCONTRASTW on = found;
  on.dwFlags |= HCF_HIGHCONTRASTON;
  if (!SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof on, &on, SPIF_SENDCHANGE)) {
    const DWORD error = GetLastError();
    // Wine 8 does not implement the switch: it refuses it with ERROR_INVALID_SPI_VALUE and
    // changes nothing. The stand-in cases above cover the window's side there.
    if (os::win32::RunningUnderWine() && error == ERROR_INVALID_SPI_VALUE)
      GTEST_SKIP() << "Wine cannot switch high contrast on (it refuses SPI_SETHIGHCONTRAST)";
    FAIL() << "SPI_SETHIGHCONTRAST: " << os::win32::SystemErrorText(error);
  }
  // The system told the window of the change (SPIF_SENDCHANGE), so it answers in the new colours.
  const COLORREF text = LabelColours().text;
  const COLORREF themeText = GetSysColor(COLOR_BTNTEXT);

  HIGHCONTRASTW back = found;
  std::wstring scheme = foundScheme;
  back.lpszDefaultScheme = scheme.empty() ? nullptr : scheme.data();
  EXPECT_TRUE(SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof back, &back, SPIF_SENDCHANGE))
      << "could not switch high contrast off again";
  EXPECT_EQ(text, themeText);
}

}  // namespace
