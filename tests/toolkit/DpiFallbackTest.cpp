// The window's DPI and size where the per-monitor DPI calls are missing: Windows 8.1 and 10 before
// 1607 lack GetDpiForWindow but tell each monitor's DPI, Windows 7 has only the system DPI. The
// look-up answers "absent" for what such a system lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "os/Win32.h"
#include "toolkit/Controls.h"
#include "toolkit/DpiLayout.h"
#include "toolkit/win32/DpiFunctions.h"
#include "toolkit/win32/FormWindow.h"

namespace {

using tk::win32::DpiFunctions;

FARPROC Absent(const wchar_t*, const char*) { return nullptr; }

// A system whose only per-monitor call puts every window at 144 DPI.
UINT WINAPI WindowAt144(HWND) { return 144; }
FARPROC OnlyWindowDpiAt144(const wchar_t*, const char* name) {
  if (std::string_view(name) != "GetDpiForWindow") return nullptr;
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&WindowAt144));
}

// A system that tells only each monitor's DPI (Windows 8.1): every monitor at 144 DPI, or a call
// that fails. Each call's monitor and DPI type are kept.
struct MonitorQuestion {
  HMONITOR monitor;
  int type;
};
std::vector<MonitorQuestion> monitorQuestions;

HRESULT WINAPI MonitorAt144(HMONITOR monitor, int type, UINT* x, UINT* y) {
  monitorQuestions.push_back({monitor, type});
  *x = *y = 144;
  return S_OK;
}
HRESULT WINAPI MonitorFails(HMONITOR monitor, int type, UINT*, UINT*) {
  monitorQuestions.push_back({monitor, type});
  return E_INVALIDARG;
}

template <auto MonitorDpi>
FARPROC OnlyMonitorDpi(const wchar_t* dll, const char* name) {
  if (std::wstring_view(dll) != L"shcore.dll" || std::string_view(name) != "GetDpiForMonitor")
    return nullptr;
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(MonitorDpi));
}

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

struct DpiCase {
  const char* name;
  tk::win32::ProcLookup lookup;
  int windowDpi;  // 0: the screen's DPI
};

void PrintTo(const DpiCase& c, std::ostream* os) { *os << c.name; }

class WindowDpi : public ::testing::TestWithParam<DpiCase> {
 protected:
  void SetUp() override { monitorQuestions.clear(); }
};

TEST_P(WindowDpi, SizesTheClientAreaForTheWindowsDpi) {
  const DpiCase& c = GetParam();
  const int expected = c.windowDpi != 0 ? c.windowDpi : ScreenDpi();
  ASSERT_GT(expected, 0);
  const DpiFunctions dpi(c.lookup);

  tk::TForm form;
  form.Caption = "DPI";
  form.ClientWidth = 434;
  form.ClientHeight = 297;
  form.IconResource.clear();  // the test program has no icon resource
  tk::win32::FormWindow window(form, dpi);
  window.Create();
  ASSERT_NE(window.Handle(), nullptr);

  EXPECT_EQ(window.Dpi(), expected);
  RECT client{};
  ASSERT_TRUE(GetClientRect(window.Handle(), &client));
  EXPECT_EQ(client.right - client.left, tk::Scale(434, expected));
  EXPECT_EQ(client.bottom - client.top, tk::Scale(297, expected));
  // Where only the monitors' DPI is known, the window's is its monitor's effective DPI.
  const HMONITOR monitor = MonitorFromWindow(window.Handle(), MONITOR_DEFAULTTONEAREST);
  for (const MonitorQuestion& question : monitorQuestions) {
    EXPECT_EQ(question.monitor, monitor);
    EXPECT_EQ(question.type, 0);  // MDT_EFFECTIVE_DPI
  }
  window.Destroy();
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, WindowDpi,
    ::testing::Values(DpiCase{"AllAbsent", &Absent, 0},
                      DpiCase{"OnlyWindowDpi", &OnlyWindowDpiAt144, 144},
                      DpiCase{"OnlyMonitorDpi", &OnlyMonitorDpi<&MonitorAt144>, 144},
                      DpiCase{"MonitorDpiFails", &OnlyMonitorDpi<&MonitorFails>, 0},
                      DpiCase{"System", &tk::win32::SystemProc, 0}),
    [](const auto& param) { return std::string(param.param.name); });

// A system with both calls: the window's own DPI wins, and shcore is not even loaded, as
// loading it would cost the start time for nothing.
std::vector<std::wstring> lookedUpDlls;
FARPROC BothRecorded(const wchar_t* dll, const char* name) {
  lookedUpDlls.emplace_back(dll);
  if (FARPROC window = OnlyWindowDpiAt144(dll, name)) return window;
  return OnlyMonitorDpi<&MonitorFails>(dll, name);
}

TEST(DpiFallback, TheWindowsOwnDpiLeavesShcoreUnloaded) {
  lookedUpDlls.clear();
  monitorQuestions.clear();
  const DpiFunctions dpi(&BothRecorded);
  EXPECT_EQ(dpi.ForWindow(GetDesktopWindow()), 144);
  EXPECT_TRUE(monitorQuestions.empty());
  EXPECT_EQ(std::count(lookedUpDlls.begin(), lookedUpDlls.end(), L"shcore.dll"), 0);
}

TEST(DpiFallback, SystemValuesFollowTheSystemDpi) {
  const DpiFunctions dpi(&Absent);
  const int screen = ScreenDpi();
  EXPECT_EQ(dpi.ForWindow(nullptr), screen);
  EXPECT_EQ(dpi.SystemMetric(SM_CXICON, screen), GetSystemMetrics(SM_CXICON));
  // A window moved to another DPI (Windows 8.1) gets the system's figures scaled.
  EXPECT_EQ(dpi.SystemMetric(SM_CXICON, 2 * screen), 2 * GetSystemMetrics(SM_CXICON));

  RECT expected{0, 0, 434, 297};
  ASSERT_TRUE(AdjustWindowRectEx(&expected, WS_OVERLAPPEDWINDOW, FALSE, 0));
  const RECT frame = dpi.WindowRectFor({0, 0, 434, 297}, WS_OVERLAPPEDWINDOW, 0, screen);
  EXPECT_EQ(frame.right - frame.left, expected.right - expected.left);
  EXPECT_EQ(frame.bottom - frame.top, expected.bottom - expected.top);
}

}  // namespace
