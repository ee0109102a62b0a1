// One form realised as a top-level window with native child controls. Places and sizes follow
// the window's DPI; the controls' peers keep the native controls in step with the model.
#pragma once

#include <memory>
#include <vector>

#include "os/Win32.h"
#include "toolkit/Controls.h"
#include "toolkit/win32/DpiFunctions.h"

namespace tk::win32 {

class ControlPeer;

// Whether the user's theme is a high-contrast one: SystemHighContrast, or a stand-in in tests.
using HighContrastQuery = bool (*)();
bool SystemHighContrast();

class FormWindow {
 public:
  FormWindow(TForm& form, const DpiFunctions& dpi,
             HighContrastQuery highContrast = &SystemHighContrast);
  ~FormWindow();
  FormWindow(const FormWindow&) = delete;
  FormWindow& operator=(const FormWindow&) = delete;

  // Creates the window, hidden, and its controls; sets the controls' peers.
  void Create();
  // Hides and destroys the window; detaches the peers from the model.
  void Destroy();

  TForm& Form() const { return form_; }
  HWND Handle() const { return hwnd_; }
  int Dpi() const { return dpi_; }
  // The font of a control at the window's current DPI (owned by the window).
  HFONT FontFor(const TControl& control);
  // Colours as GDI values; system colour markers are resolved. In a high-contrast theme the
  // form's own fixed colours give way to the theme's: navy on a black theme cannot be read.
  COLORREF TextColourFor(const TControl& control) const;
  COLORREF BackgroundColour() const;
  HBRUSH BackgroundBrush();
  int NextControlId() { return nextId_++; }
  // Once no window of the class is left.
  static void UnregisterWindowClass();

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void ApplyDpi(int dpi);
  // After a change of the theme's colours: reads the theme again and redraws everything.
  void ApplyColours();
  TColor ThemeColour(TColor colour, int highContrastIndex) const;
  // The window rectangle for the form's client size at the window's DPI.
  RECT FrameAtDpi() const;
  void LoadIcons();
  void RestoreFocus();
  ControlPeer* PeerOf(HWND child) const;

  struct FontEntry {
    TFont font;
    os::win32::UniqueGdiObject handle;
  };

  TForm& form_;
  const DpiFunctions& dpiFunctions_;
  HighContrastQuery highContrastQuery_;
  bool highContrast_ = false;
  HWND hwnd_ = nullptr;
  int dpi_ = 96;
  int nextId_ = 100;  // clear of IDOK, IDCANCEL and the other dialog command IDs
  std::vector<std::unique_ptr<ControlPeer>> peers_;  // in z-order, which is the tab order
  std::vector<FontEntry> fonts_;
  os::win32::UniqueIcon bigIcon_;
  os::win32::UniqueIcon smallIcon_;
  os::win32::UniqueGdiObject ownBackground_;
  HWND lastFocus_ = nullptr;
};

}  // namespace tk::win32
