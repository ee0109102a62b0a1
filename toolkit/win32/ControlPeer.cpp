#include "toolkit/win32/ControlPeer.h"

#include <stdexcept>

#include "toolkit/Application.h"
#include "toolkit/win32/FormWindow.h"

namespace tk::win32 {

using os::win32::ThrowLastError;
using os::win32::Wide;

namespace {

PixelRect DesignRect(const TControl& control) {
  return {control.Left, control.Top, control.Left + control.Width, control.Top + control.Height};
}

// A hidden window's controls are drawn in full when it is shown: until then a change to one of
// them needs no drawing, which is slow enough to be felt in the start time.
void Place(HWND hwnd, const PixelRect& r, HFONT font, bool redraw) {
  if (!SetWindowPos(
          hwnd, nullptr, r.left, r.top, r.Width(), r.Height(),
          SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER | (redraw ? 0u : SWP_NOREDRAW)))
    ThrowLastError("SetWindowPos");
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw ? TRUE : FALSE);
}

void SetStyleBit(HWND hwnd, LONG_PTR bit, bool on) {
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  LONG_PTR wanted = on ? (style | bit) : (style & ~bit);
  // Unchecked: should it fail, the button keeps the tab stop it had, and the group still answers
  // the mouse and the arrow keys; there is nothing better to do than to go on.
  if (wanted != style) SetWindowLongPtrW(hwnd, GWL_STYLE, wanted);
}

// Every handler of the program runs through the application's guard, so that an error reaches
// the error box instead of the window procedure.
void RunHandler(const std::function<void()>& handler) {
  if (Application) {
    Application->Dispatch(handler);
  } else {
    handler();
  }
}

}  // namespace

ControlPeer::ControlPeer(FormWindow& window, TControl& control)
    : window_(window), control_(control), kind_(Kind::Label) {
  if (dynamic_cast<TButton*>(&control)) {
    kind_ = Kind::Button;
  } else if (dynamic_cast<TRadioGroup*>(&control)) {
    kind_ = Kind::RadioGroup;
  }
}

ControlPeer::~ControlPeer() {
  if (control_.Peer == this) control_.Peer = nullptr;
}

HWND ControlPeer::MakeChild(const wchar_t* windowClass, const std::string& text, DWORD style,
                            const PixelRect& place, HFONT font) {
  int id = window_.NextControlId();
  HWND child = CreateWindowExW(0, windowClass, Wide(text).c_str(), WS_CHILD | WS_VISIBLE | style,
                               place.left, place.top, place.Width(), place.Height(),
                               window_.Handle(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               GetModuleHandleW(nullptr), nullptr);
  if (!child) ThrowLastError("CreateWindowExW");
  // A new control is drawn for the first time after this, so there is nothing to redraw yet.
  SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return child;
}

PixelRect ControlPeer::FramePlace(HFONT font) const {
  PixelRect frame = ScaleRect(DesignRect(control_), window_.Dpi());
  if (kind_ == Kind::Label && static_cast<TLabel&>(control_).AutoSize) {
    SIZE size = MeasureLabel(font);
    frame.right = frame.left + size.cx;
    frame.bottom = frame.top + size.cy;
  }
  return frame;
}

void ControlPeer::Create() {
  // Each native control is created in its place with its text and font, so that nothing about
  // it changes again before the window is shown. WS_GROUP on everything but the second and later
  // radio buttons ends each radio group where the next control begins, so the arrow keys stay
  // inside one group.
  bool tabStop = control_.TabOrder >= 0;
  HFONT font = window_.FontFor(control_);
  PixelRect frame = FramePlace(font);
  switch (kind_) {
    case Kind::Label:
      hwnd_ = MakeChild(L"STATIC", control_.Caption(), WS_GROUP | SS_LEFTNOWORDWRAP, frame, font);
      break;
    case Kind::Button:
      // A plain push button: none is the window's default button, so Enter on a radio button
      // presses nothing. As in any dialog, a focused button takes Enter as well as Space.
      hwnd_ = MakeChild(L"BUTTON", control_.Caption(),
                        WS_GROUP | BS_PUSHBUTTON | (tabStop ? WS_TABSTOP : 0u), frame, font);
      break;
    case Kind::RadioGroup:
      hwnd_ = MakeChild(L"BUTTON", control_.Caption(), WS_GROUP | BS_GROUPBOX, frame, font);
      CreateItems();
      SyncChecks();
      break;
  }
}

void ControlPeer::CreateItems() {
  auto& group = static_cast<TRadioGroup&>(control_);
  const int count = group.Items.Count();
  HFONT font = window_.FontFor(control_);
  const std::vector<PixelRect> places = RadioItemRects(DesignRect(control_), count);
  for (int i = 0; i < count; ++i) {
    const std::string& text = group.Items[i];
    HWND item = MakeChild(L"BUTTON", text, BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP : 0u),
                          ScaleRect(places[static_cast<std::size_t>(i)], window_.Dpi()), font);
    // The selected item is checked as it is made: checking an automatic radio button can go on
    // to uncheck every other button of its group, and the ones made after it need nothing.
    if (i == group.ItemIndex()) SendMessageW(item, BM_SETCHECK, BST_CHECKED, 0);
    items_.push_back(item);
    itemTexts_.push_back(text);
  }
}

void ControlPeer::SyncItemTexts() {
  auto& group = static_cast<TRadioGroup&>(control_);
  if (static_cast<std::size_t>(group.Items.Count()) != items_.size())
    throw std::logic_error("A radio group's items cannot be added once its window exists");
  // Only the texts that differ are set: one item's new label costs one call, not one per item.
  // While the window is hidden (the first refresh, before it is shown) nothing is drawn anyway:
  // a control whose parent is hidden is not visible. Under Wine the cost of a text is the button's
  // own work on WM_SETTEXT, not drawing: wrapping each text in WM_SETREDRAW FALSE/TRUE doubled it,
  // and making the buttons invisible changed nothing (measured: 7.4 ms for eleven texts, 15.6 ms
  // wrapped, 7.7 ms invisible, on a loaded machine).
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const std::string& text = group.Items[static_cast<int>(i)];
    if (itemTexts_[i] == text) continue;
    if (!SetWindowTextW(items_[i], Wide(text).c_str())) ThrowLastError("SetWindowTextW");
    itemTexts_[i] = text;
  }
}

void ControlPeer::SyncChecks() {
  auto& group = static_cast<TRadioGroup&>(control_);
  int selected = group.ItemIndex();
  // Only the buttons whose state is wrong are set: setting a state restyles the button, and
  // checking one may uncheck every other button of the group again.
  for (std::size_t i = 0; i < items_.size(); ++i) {
    bool wanted = static_cast<int>(i) == selected;
    bool shown = SendMessageW(items_[i], BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (shown != wanted)
      SendMessageW(items_[i], BM_SETCHECK, wanted ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  UpdateTabStops();
}

void ControlPeer::UpdateTabStops() {
  // Tab enters a radio group at its checked item, or at the first one when none is checked.
  std::size_t stop = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (SendMessageW(items_[i], BM_GETCHECK, 0, 0) == BST_CHECKED) {
      stop = i;
      break;
    }
  }
  bool tabStops = control_.TabOrder >= 0;
  for (std::size_t i = 0; i < items_.size(); ++i)
    SetStyleBit(items_[i], WS_TABSTOP, tabStops && i == stop);
}

SIZE ControlPeer::MeasureLabel(HFONT font) const {
  std::wstring text = Wide(control_.Caption());
  // The form's window measures: the label may not exist yet, and the font alone sets the size.
  HWND measurer = window_.Handle();
  HDC dc = GetDC(measurer);
  if (!dc) ThrowLastError("GetDC");
  HGDIOBJ old = SelectObject(dc, font);
  RECT r{0, 0, 0, 0};
  // An empty caption keeps the height of one line.
  const int height =
      DrawTextW(dc, text.empty() ? L" " : text.c_str(), -1, &r, DT_CALCRECT | DT_EXPANDTABS);
  const DWORD error = GetLastError();
  // Putting back the DC's font and handing back a window's DC have nothing to report.
  SelectObject(dc, old);
  ReleaseDC(measurer, dc);
  if (height == 0) {
    SetLastError(error);
    ThrowLastError("DrawTextW");
  }
  return {text.empty() ? 0 : r.right - r.left, r.bottom - r.top};
}

void ControlPeer::Layout() {
  int dpi = window_.Dpi();
  HFONT font = window_.FontFor(control_);
  bool redraw = IsWindowVisible(window_.Handle()) != FALSE;
  Place(hwnd_, FramePlace(font), font, redraw);
  if (kind_ != Kind::RadioGroup) return;
  std::vector<PixelRect> rects =
      RadioItemRects(DesignRect(control_), static_cast<int>(items_.size()));
  for (std::size_t i = 0; i < items_.size(); ++i)
    Place(items_[i], ScaleRect(rects[i], dpi), font, redraw);
}

void ControlPeer::Changed(TControl&, TChange what) {
  switch (what) {
    case TChange::Caption:
      if (!SetWindowTextW(hwnd_, Wide(control_.Caption()).c_str()))
        ThrowLastError("SetWindowTextW");
      if (kind_ == Kind::Label) Layout();
      break;
    case TChange::Items:
      // A renamed item keeps the selection, and so do the buttons.
      if (kind_ == Kind::RadioGroup) SyncItemTexts();
      break;
    case TChange::ItemIndex:
      if (kind_ == Kind::RadioGroup) SyncChecks();
      break;
  }
}

bool ControlPeer::Owns(HWND child) const {
  if (child == hwnd_) return true;
  for (HWND item : items_)
    if (item == child) return true;
  return false;
}

void ControlPeer::Command(HWND child, WORD code) {
  if (code != BN_CLICKED) return;
  if (kind_ == Kind::Button && child == hwnd_) {
    // A click that reaches a button while a modal box disables the window is not the user's.
    if (!IsWindowEnabled(window_.Handle())) return;
    auto& button = static_cast<TButton&>(control_);
    RunHandler([&button] {
      if (button.OnClick) button.OnClick(&button);
    });
    return;
  }
  if (kind_ != Kind::RadioGroup) return;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i] != child) continue;
    if (SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED)
      static_cast<TRadioGroup&>(control_).UserSelected(static_cast<int>(i));
    UpdateTabStops();
    return;
  }
}

}  // namespace tk::win32
