#include "toolkit/win32/DpiFunctions.h"

#include "toolkit/DpiLayout.h"

namespace tk::win32 {

namespace {
// MDT_EFFECTIVE_DPI: the DPI the system scales a window on that monitor to.
constexpr int kEffectiveDpi = 0;

// A DPI of 0 (a window that is gone, a failed call) stands for the design DPI.
int Usable(UINT dpi) { return dpi == 0 ? kDesignDpi : static_cast<int>(dpi); }
}  // namespace

DpiFunctions::DpiFunctions(ProcLookup lookup) {
  // user32 is loaded already (the program imports it), so the look-up loads no DLL.
  getDpiForWindow_ = AsFunction<decltype(getDpiForWindow_)>(lookup(kUser32, "GetDpiForWindow"));
  // shcore is not loaded where user32 tells a window's DPI itself (Windows 10 1607 and later);
  // Windows 7 has no shcore at all, and the look-up finds nothing.
  if (!getDpiForWindow_)
    getDpiForMonitor_ =
        AsFunction<decltype(getDpiForMonitor_)>(lookup(kShcore, "GetDpiForMonitor"));
  getDpiForSystem_ = AsFunction<decltype(getDpiForSystem_)>(lookup(kUser32, "GetDpiForSystem"));
  getSystemMetricsForDpi_ =
      AsFunction<decltype(getSystemMetricsForDpi_)>(lookup(kUser32, "GetSystemMetricsForDpi"));
  adjustWindowRectExForDpi_ =
      AsFunction<decltype(adjustWindowRectExForDpi_)>(lookup(kUser32, "AdjustWindowRectExForDpi"));
}

int DpiFunctions::SystemDpi() const {
  if (getDpiForSystem_) return Usable(getDpiForSystem_());
  HDC screen = GetDC(nullptr);
  if (!screen) return kDesignDpi;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  // A screen DC from GetDC: releasing it cannot fail in a way to act on.
  ReleaseDC(nullptr, screen);
  return Usable(dpi > 0 ? static_cast<UINT>(dpi) : 0);
}

int DpiFunctions::ForWindow(HWND hwnd) const {
  if (hwnd && getDpiForWindow_) return Usable(getDpiForWindow_(hwnd));
  if (hwnd && getDpiForMonitor_) {
    // The monitor that holds most of the window, which is where the system scales it to.
    HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
    UINT x = 0;
    UINT y = 0;
    if (monitor && SUCCEEDED(getDpiForMonitor_(monitor, kEffectiveDpi, &x, &y))) return Usable(y);
  }
  return SystemDpi();
}

int DpiFunctions::SystemMetric(int index, int dpi) const {
  if (getSystemMetricsForDpi_) return getSystemMetricsForDpi_(index, static_cast<UINT>(dpi));
  // The system's figure is for the system DPI; Windows 8.1 may move a window to another DPI.
  return MulDiv(GetSystemMetrics(index), dpi, SystemDpi());
}

RECT DpiFunctions::WindowRectFor(RECT client, DWORD style, DWORD exStyle, int dpi) const {
  RECT frame = client;
  const BOOL done =
      adjustWindowRectExForDpi_
          ? adjustWindowRectExForDpi_(&frame, style, FALSE, exStyle, static_cast<UINT>(dpi))
          : AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  if (!done) os::win32::ThrowLastError("AdjustWindowRectEx");
  return frame;
}

}  // namespace tk::win32
