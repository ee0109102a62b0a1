// The modal boxes. The confirmation and the error box are task dialogs: unlike a message box with
// Yes and No, a task dialog can be left with Esc and the close box, and it takes buttons of our
// own wording with the command IDs we choose.

// clang-format off
#include <windows.h>  // before the other system headers, which build on it
#include <commctrl.h>
// clang-format on

#include "os/Win32.h"
#include "toolkit/win32/Win32Backend.h"

namespace tk {

using os::win32::Wide;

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
  // Without the subclass, Esc does what the system's task dialog does with it.
  if (notification == TDN_CREATED)
    SetWindowSubclass(hwnd, &EscapePresses, 1, static_cast<DWORD_PTR>(escapeButton));
  return S_OK;
}

// What both task dialogs share: owner, caption, text, default button, and the button that Esc
// and the close box press. The caller adds the icon and the buttons.
TASKDIALOGCONFIG TaskDialogConfig(HWND owner, const wchar_t* caption, const wchar_t* content,
                                  int defaultButton, int escapeButton) {
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.pszWindowTitle = caption;
  config.pszContent = content;
  config.nDefaultButton = defaultButton;
  config.pfCallback = &OnTaskDialogEvent;
  config.lpCallbackData = escapeButton;
  return config;
}

// The ID of the button pressed, or 0 when no task dialog can be shown (no Common Controls 6).
int ShowTaskDialog(const TASKDIALOGCONFIG& config) {
  int pressed = 0;
  return SUCCEEDED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr)) ? pressed : 0;
}

}  // namespace

void Win32Backend::ShowMessageBox(const std::string& caption, const std::string& text) {
  if (!MessageBoxW(static_cast<HWND>(BoxOwner()), Wide(text).c_str(), Wide(caption).c_str(), MB_OK))
    os::win32::ThrowLastError("MessageBoxW");
}

bool Win32Backend::ConfirmBox(const std::string& text) {
  const std::wstring content = Wide(text);
  const HWND owner = static_cast<HWND>(BoxOwner());
  // Cancelling (Esc, the close box) is allowed and answers "not Yes", like No does.
  TASKDIALOGCONFIG config =
      TaskDialogConfig(owner, kConfirmationCaption, content.c_str(), IDYES, IDNO);
  config.dwFlags |= TDF_USE_HICON_MAIN;
  config.dwCommonButtons = TDCBF_YES_BUTTON | TDCBF_NO_BUTTON;
  // Task dialogs have no stock question icon; the system's message box one stands in.
  config.hMainIcon = LoadIconW(nullptr, IDI_QUESTION);
  int pressed = ShowTaskDialog(config);
  if (pressed == 0) {
    // The task dialog could not be shown (short of memory, say): the question still is. A
    // message box that fails too answers 0, which is "not Yes".
    pressed = MessageBoxW(owner, content.c_str(), kConfirmationCaption,
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1);
  }
  return pressed == IDYES;
}

TErrorChoice Win32Backend::ErrorBox(const std::string& caption, const std::string& text) {
  const std::wstring title = Wide(caption);
  const std::wstring content = Wide(text + kErrorChoiceLines);
  const HWND owner = static_cast<HWND>(BoxOwner());
  // OK, Esc and the close box all carry on; only Abort ends the program.
  TASKDIALOGCONFIG config = TaskDialogConfig(owner, title.c_str(), content.c_str(), IDOK, IDOK);
  // The IDs are the system's own for these buttons, so that anything that presses a box's
  // buttons by ID finds them.
  const TASKDIALOG_BUTTON buttons[] = {{IDOK, L"OK"}, {IDABORT, L"Abort"}};
  config.pszMainIcon = TD_ERROR_ICON;
  config.cButtons = static_cast<UINT>(std::size(buttons));
  config.pButtons = buttons;
  const int pressed = ShowTaskDialog(config);
  if (pressed == 0) {
    // The task dialog could not be shown (short of memory, say): the error is still shown, and
    // the program carries on. Should even this box fail, there is nothing left to show it with.
    MessageBoxW(owner, Wide(text).c_str(), title.c_str(), MB_OK | MB_ICONERROR);
    return TErrorChoice::Ok;
  }
  return pressed == IDABORT ? TErrorChoice::Abort : TErrorChoice::Ok;
}

}  // namespace tk
