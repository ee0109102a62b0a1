// The native side of one control: a STATIC for a label, a push button for a button, and for a
// radio group a group box followed by one auto radio button per item, all children of the form's
// window. Keeps the native controls in step with the model in both directions.
#pragma once

#include <vector>

#include "os/Win32.h"
#include "toolkit/Controls.h"
#include "toolkit/DpiLayout.h"

namespace tk::win32 {

class FormWindow;

class ControlPeer final : public TControlPeer {
 public:
  ControlPeer(FormWindow& window, TControl& control);
  ~ControlPeer() override;
  ControlPeer(const ControlPeer&) = delete;
  ControlPeer& operator=(const ControlPeer&) = delete;

  // Creates the native controls at the end of the window's z-order, which is the tab order.
  void Create();
  // Places the native controls and sets their font for the window's current DPI.
  void Layout();
  void Changed(TControl& control, TChange what) override;

  TControl& Control() const { return control_; }
  bool Owns(HWND child) const;
  // A notification (WM_COMMAND code) from one of this peer's native controls.
  void Command(HWND child, WORD code);

 private:
  enum class Kind { Label, Button, RadioGroup };

  // A native control created in its place with its font, at the end of the z-order.
  HWND MakeChild(const wchar_t* windowClass, const std::string& text, DWORD style,
                 const PixelRect& place, HFONT font);
  // The place of the label, the button or the radio group's frame at the window's DPI.
  PixelRect FramePlace(HFONT font) const;
  // Creates one radio button per item, each in its place, with its text, after the frame.
  void CreateItems();
  // Gives each radio button its item's text; the count of items is fixed once they exist.
  void SyncItemTexts();
  void SyncChecks();
  void UpdateTabStops();
  SIZE MeasureLabel(HFONT font) const;

  FormWindow& window_;
  TControl& control_;
  Kind kind_;
  HWND hwnd_ = nullptr;                 // the label, the button or the radio group's frame
  std::vector<HWND> items_;             // a radio group's buttons, in item order
  std::vector<std::string> itemTexts_;  // the text each of those buttons shows
};

}  // namespace tk::win32
