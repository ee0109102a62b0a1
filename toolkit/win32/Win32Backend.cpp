#include "toolkit/win32/Win32Backend.h"

// clang-format off
#include <windows.h>  // before the other system headers, which build on it
#include <commctrl.h>
#include <objbase.h>
// clang-format on

#include "toolkit/win32/FormWindow.h"
#include "toolkit/win32/SystemLibrary.h"

namespace tk {

Win32Backend::Win32Backend() : threadId_(GetCurrentThreadId()) {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES;
  // Should this fail, the system's own button and static classes stand in and still work.
  InitCommonControlsEx(&controls);
}

Win32Backend::~Win32Backend() {
  windows_.clear();
  win32::FormWindow::UnregisterWindowClass();
  if (comStarted_) {
    if (auto uninitialize =
            win32::SystemFunction<decltype(&CoUninitialize)>(win32::kOle32, "CoUninitialize"))
      uninitialize();
  }
}

void Win32Backend::StartCom() {
  // Only the folder chooser uses COM, so COM starts when the chooser first opens (on this, the
  // window's thread) rather than at start. The chooser wants a single-threaded apartment. A
  // failed start holds no reference, and the next chooser tries again.
  if (comStarted_) return;
  auto initialize =
      win32::SystemFunction<decltype(&CoInitializeEx)>(win32::kOle32, "CoInitializeEx");
  if (!initialize) return;
  comStarted_ = SUCCEEDED(initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
}

win32::FormWindow* Win32Backend::Find(const TForm& form) const {
  for (const auto& window : windows_)
    if (&window->Form() == &form) return window.get();
  return nullptr;
}

void* Win32Backend::BoxOwner() const {
  if (windows_.empty()) return nullptr;
  HWND main = windows_.front()->Handle();
  return main && IsWindowVisible(main) ? main : nullptr;
}

void Win32Backend::CreateWindowFor(TForm& form) {
  auto window = std::make_unique<win32::FormWindow>(form, dpi_);
  window->Create();
  windows_.push_back(std::move(window));
}

void Win32Backend::RunLoop(TApplication& app, TForm& mainForm) {
  win32::FormWindow* window = Find(mainForm);
  HWND main = window ? window->Handle() : nullptr;
  if (main) {
    // Opens the way the starter of the program asked for (a shortcut set to "minimised", say).
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWNORMAL;
    if (show == SW_HIDE) show = SW_SHOWNORMAL;
    ShowWindow(main, show);
    UpdateWindow(main);
  }
  // Every message waiting is handled, one at a time and each to its end; only then is the
  // terminated flag looked at, and the loop sleeps until the next message comes. After Abort no
  // message is taken any more: the ones still waiting would run handlers.
  MSG msg;
  for (;;) {
    while (!app.Aborted() && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        app.Terminate();
        continue;
      }
      // Tab, Shift+Tab, the arrow keys in a radio group and Space on a button.
      if (main && IsDialogMessageW(main, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (app.Terminated()) break;
    WaitMessage();
  }
}

void Win32Backend::WakeUp() {
  // A post fails only on a full queue, and a loop with a full queue is awake already.
  HWND main = windows_.empty() ? nullptr : windows_.front()->Handle();
  if (main) {
    PostMessageW(main, WM_NULL, 0, 0);
  } else {
    PostThreadMessageW(threadId_, WM_NULL, 0, 0);
  }
}

void Win32Backend::DestroyWindowFor(TForm& form) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (&(*it)->Form() != &form) continue;
    (*it)->Destroy();
    windows_.erase(it);
    return;
  }
}

}  // namespace tk
