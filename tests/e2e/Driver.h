// Drives the real program from a second process, the way a person at the screen would: it starts
// a copy of the program, finds its window and boxes, reads their texts and places, clicks,
// presses box buttons and closes the window, then waits for the exit code.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "os/Win32.h"  // first: it brings <windows.h>

namespace e2e {

using namespace std::chrono_literals;

// How long a window or an exit may take to come; generous, since a loaded machine is slow.
constexpr std::chrono::milliseconds kPatience = 10s;

using os::win32::Narrow;
using os::win32::Wide;

// A place in pixels, relative to the client area of the main window (or of a box).
struct Place {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Place&) const = default;
};

struct Control {
  HWND hwnd = nullptr;
  std::string className;  // as the system names it ("Button", "Static", ...)
  std::string text;
  int id = 0;
  Place place;
  DWORD style = 0;
  bool IsRadio() const;
  bool IsGroupBox() const;
  bool IsPushButton() const;
  bool Checked() const;
};

// Text of a window, read with one WM_GETTEXT into a large buffer (a length query first could
// race with a change).
std::string TextOf(HWND hwnd);
std::string ClassOf(HWND hwnd);
// Every descendant of the window in z-order, with places relative to its client area.
std::vector<Control> ChildrenOf(HWND window);
SIZE ClientSize(HWND window);
// The font that a control draws with (WM_GETFONT), as GetObject describes it; nullopt where the
// control has none set.
std::optional<LOGFONTW> FontOf(HWND control);

// The control that has the keyboard focus in the window's thread; null while none has.
HWND FocusIn(HWND window);
HWND WaitFocus(HWND window, std::chrono::milliseconds timeout = kPatience);
// Makes the window the foreground window, as a click on it would; false when it does not become so.
bool BringToFront(HWND window);
// Presses Tab on the control that has the focus and returns the control that has it once it has
// moved; null when nothing has the focus or it stays where it was.
HWND PressTab(HWND window);

// A window's client area as it shows on the screen, one colour a pixel.
struct Picture {
  int width = 0, height = 0;
  std::vector<COLORREF> pixels;  // row by row from the top
  COLORREF At(int x, int y) const;
};
std::optional<Picture> ClientPicture(HWND window);
// The DPI the window is drawn for: its own where the system knows one per window (Windows 10
// 1607 on), else the system's.
UINT DpiOf(HWND window);

// A modal box of the program: a message box, a task dialog or the folder chooser.
struct Box {
  HWND hwnd = nullptr;
  std::string caption;
  // A message box's text (its static with ID 0xFFFF); otherwise every static text of the box,
  // one a line.
  std::string message;
  std::vector<Control> controls;
};

// One running copy of the program, ended by force when the object goes while it still runs.
class Program {
 public:
  // Starts the program file at exePath (a Windows path) in the folder that holds it.
  explicit Program(const std::wstring& exePath);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  DWORD ProcessId() const { return processId_; }

  // The visible top-level window of this process captioned "Quillock"; null while none.
  HWND MainWindow() const;
  HWND WaitMainWindow(std::chrono::milliseconds timeout = kPatience) const;
  // Visible dialog boxes (class #32770) of this process.
  std::vector<HWND> Boxes() const;
  std::optional<Box> WaitBox(std::chrono::milliseconds timeout = kPatience) const;

  // The exit code once the process has ended within the timeout.
  std::optional<DWORD> WaitExit(std::chrono::milliseconds timeout = kPatience) const;

 private:
  os::win32::UniqueKernelHandle process_;
  DWORD processId_ = 0;
};

Box ReadBox(HWND box);
// Presses a box's button by its ID (IDOK, IDCANCEL, IDABORT, IDYES, IDNO); the texts of the
// buttons depend on the system's language, their IDs do not.
void PressBoxButton(HWND box, int id);
// Types a path into the folder chooser's file name field and confirms it.
void ChooseFolder(HWND chooser, const std::string& path);

// Selects a radio button and returns when the program has handled the click.
void ClickRadio(HWND radio);
// Clicks a button without waiting: the handler may open a modal box.
void PostClick(HWND button);

// The ways of closing the main window that a person has. AltF4Message posts the key message
// that Alt+F4 produces; AltF4Typed types the keys into the window's input queue.
enum class CloseWay { ExitButton, CloseMessage, CloseCommand, AltF4Message, AltF4Typed };
const char* NameOf(CloseWay way);
void PrintTo(CloseWay way, std::ostream* out);  // names the way in test listings
void CloseBy(HWND mainWindow, CloseWay way);

// A control of the main window found by its text; fails the test when there is none.
const Control* FindByText(const std::vector<Control>& controls, const std::string& text);

}  // namespace e2e
