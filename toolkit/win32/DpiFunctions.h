// The DPI a window is drawn at and the system values that depend on it. Windows 10 (1607) and
// later draw each window at its monitor's DPI and have calls that take a DPI. Windows 8.1 and
// Windows 10 before 1607 draw a per-monitor aware window at its monitor's DPI too, but tell that
// DPI only per monitor (shcore's GetDpiForMonitor). Windows 7 has one system DPI, at which every
// window is drawn. The newer calls are looked up at run time (see SystemLibrary.h) and each falls
// back to the older form when the system lacks it.
#pragma once

#include "os/Win32.h"
#include "toolkit/win32/SystemLibrary.h"

namespace tk::win32 {

class DpiFunctions {
 public:
  explicit DpiFunctions(ProcLookup lookup = &SystemProc);

  // The window's DPI; for nullptr the system's.
  int ForWindow(HWND hwnd) const;
  // GetSystemMetrics at the DPI given.
  int SystemMetric(int index, int dpi) const;
  // The window rectangle that has the client rectangle given, at the DPI given.
  RECT WindowRectFor(RECT client, DWORD style, DWORD exStyle, int dpi) const;

 private:
  int SystemDpi() const;

  UINT(WINAPI* getDpiForWindow_)(HWND) = nullptr;
  // The second argument is a MONITOR_DPI_TYPE, which the Windows 7 headers do not declare.
  HRESULT(WINAPI* getDpiForMonitor_)(HMONITOR, int, UINT*, UINT*) = nullptr;
  UINT(WINAPI* getDpiForSystem_)() = nullptr;
  int(WINAPI* getSystemMetricsForDpi_)(int, UINT) = nullptr;
  BOOL(WINAPI* adjustWindowRectExForDpi_)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
};

}  // namespace tk::win32
