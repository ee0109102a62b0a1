// The modal boxes. The confirmation and the error box are task dialogs: unlike a message box with
// Yes and No, a task dialog can be left with Esc and the close box, and it takes buttons of our
// own wording with the command IDs we choose.

// clang-format off
#include <windows.h>  // before the other system headers, which build on it
#include <commctrl.h>
// clang-format on

#include "toolkit/win32/Win32Backend.h"
#include "toolkit/win32/Win32Text.h"

namespace tk {

namespace {

const wchar_t kConfirmationCaption[] = L"Confirmation";
const char kErrorChoiceLines[] =
    "\n\nPress OK to carry on.\n"
    "Press Abort to end the program.";

// Esc reaches a dialog as IDCANCEL without a sending control. Some task dialog implementations
// (Wine's) drop it when no button has that ID; pressing the answer that Esc stands for gives the
// same result everywhere.
LRESULT CALLBACK EscapePresses(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                               UINT_PTR subclass, DWORD_PTR button) {
  if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL && lParam == 0) {
    SendMessageW(hwnd, TDM_CLICK_BUTTON, static_cast<WPARAM>(button), 0);
    return 0;
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(hwnd, &EscapePresses, subclass);
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

// lpCallbackData holds the ID of the button that Esc presses.
HRESULT CALLBACK OnTaskDialogEvent(HWND hwnd, UINT notification, WPARAM, LPARAM,
                                   LONG_PTR escapeButton) {
  if (notification == TDN_CREATED)
    SetWindowSubclass(hwnd, &EscapePresses, 1, static_cast<DWORD_PTR>(escapeButton));
  return S_OK;
}

}  // namespace

void Win32Backend::ShowMessageBox(const std::string& caption, const std::string& text) {
  MessageBoxW(static_cast<HWND>(BoxOwner()), win32::Wide(text).c_str(),
              win32::Wide(caption).c_str(), MB_OK);
}

bool Win32Backend::ConfirmBox(const std::string& text) {
  std::wstring content = win32::Wide(text);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = static_cast<HWND>(BoxOwner());
  // Cancelling (Esc, the close box) is allowed and answers "not Yes", like No does.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_USE_HICON_MAIN;
  config.dwCommonButtons = TDCBF_YES_BUTTON | TDCBF_NO_BUTTON;
  config.pszWindowTitle = kConfirmationCaption;
  // Task dialogs have no stock question icon; the system's message box one stands in.
  config.hMainIcon = LoadIconW(nullptr, IDI_QUESTION);
  config.pszContent = content.c_str();
  config.nDefaultButton = IDYES;
  config.pfCallback = &OnTaskDialogEvent;
  config.lpCallbackData = IDNO;
  int pressed = 0;
  HRESULT hr = TaskDialogIndirect(&config, &pressed, nullptr, nullptr);
  if (FAILED(hr)) {
    pressed = MessageBoxW(config.hwndParent, content.c_str(), kConfirmationCaption,
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1);
  }
  return pressed == IDYES;
}

TErrorChoice Win32Backend::ErrorBox(const std::string& caption, const std::string& text) {
  std::wstring title = win32::Wide(caption);
  std::wstring content = win32::Wide(text + kErrorChoiceLines);
  // The IDs are the system's own for these buttons, so that anything that presses a box's
  // buttons by ID finds them.
  const TASKDIALOG_BUTTON buttons[] = {{IDOK, L"OK"}, {IDABORT, L"Abort"}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = static_cast<HWND>(BoxOwner());
  // OK, Esc and the close box all carry on; only Abort ends the program.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content.c_str();
  config.cButtons = static_cast<UINT>(sizeof buttons / sizeof buttons[0]);
  config.pButtons = buttons;
  config.nDefaultButton = IDOK;
  config.pfCallback = &OnTaskDialogEvent;
  config.lpCallbackData = IDOK;
  int pressed = 0;
  HRESULT hr = TaskDialogIndirect(&config, &pressed, nullptr, nullptr);
  if (FAILED(hr)) {
    // No task dialog to be had: the error is still shown, and the program carries on.
    MessageBoxW(config.hwndParent, win32::Wide(text).c_str(), title.c_str(), MB_OK | MB_ICONERROR);
    return TErrorChoice::Ok;
  }
  return pressed == IDABORT ? TErrorChoice::Abort : TErrorChoice::Ok;
}

}  // namespace tk
