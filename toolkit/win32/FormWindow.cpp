#include "toolkit/win32/FormWindow.h"

#include <algorithm>
#include <string>

#include "toolkit/Application.h"
#include "toolkit/DpiLayout.h"
#include "toolkit/win32/ControlPeer.h"

namespace tk::win32 {

using os::win32::ThrowLastError;
using os::win32::Wide;

namespace {

const wchar_t kWindowClass[] = L"QuillTkForm";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;

bool IsSystemColour(TColor colour) { return (colour & 0xFF000000u) == 0x80000000u; }

COLORREF ResolveColour(TColor colour) {
  if (IsSystemColour(colour)) return GetSysColor(static_cast<int>(colour & 0xFFu));
  return static_cast<COLORREF>(colour & 0x00FFFFFFu);
}

BYTE CharSetOf(TFontCharSet charSet) {
  return charSet == TFontCharSet::ShiftJis ? SHIFTJIS_CHARSET : DEFAULT_CHARSET;
}

bool SameFace(const TFont& a, const TFont& b) {
  return a.Name == b.Name && a.Height == b.Height && a.CharSet == b.CharSet;
}

// The native z-order, which is also the tab order: controls keep their creation order, except
// that the tab stops among them are rearranged by TabOrder within the places they occupy.
std::vector<TControl*> NativeOrder(const TForm& form) {
  std::vector<TControl*> order;
  std::vector<std::size_t> stopPlaces;
  std::vector<TControl*> stops;
  for (const auto& control : form.Controls) {
    if (control->TabOrder >= 0) {
      stopPlaces.push_back(order.size());
      stops.push_back(control.get());
    }
    order.push_back(control.get());
  }
  std::stable_sort(stops.begin(), stops.end(),
                   [](const TControl* a, const TControl* b) { return a->TabOrder < b->TabOrder; });
  for (std::size_t i = 0; i < stops.size(); ++i) order[stopPlaces[i]] = stops[i];
  return order;
}

// The icon resource whose system-DPI sizes the registered class carries.
std::wstring& ClassIconName() {
  static std::wstring name;
  return name;
}

void RegisterWindowClass(const std::wstring& iconName, WNDPROC windowProc) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (GetClassInfoExW(instance, kWindowClass, &wc)) return;
  ClassIconName() = iconName;
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  if (!iconName.empty()) {
    wc.hIcon = static_cast<HICON>(
        LoadImageW(instance, iconName.c_str(), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, iconName.c_str(), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  }
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc)) ThrowLastError("RegisterClassExW");
}

BOOL CALLBACK TellColourChange(HWND child, LPARAM) {
  SendMessageW(child, WM_SYSCOLORCHANGE, 0, 0);
  return TRUE;
}

}  // namespace

bool SystemHighContrast() {
  HIGHCONTRASTW theme{};
  theme.cbSize = sizeof theme;
  // A system that cannot tell has no high-contrast theme to follow.
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof theme, &theme, 0) &&
         (theme.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

FormWindow::FormWindow(TForm& form, const DpiFunctions& dpi, HighContrastQuery highContrast)
    : form_(form), dpiFunctions_(dpi), highContrastQuery_(highContrast) {}

FormWindow::~FormWindow() { Destroy(); }

void FormWindow::Create() {
  RegisterWindowClass(Wide(form_.IconResource), &FormWindow::WindowProc);
  highContrast_ = highContrastQuery_();
  // The first guess of the DPI is the system's; the window's own is known once it exists.
  dpi_ = dpiFunctions_.ForWindow(nullptr);
  RECT frame = FrameAtDpi();
  // The system chooses where the window opens; the size is the form's.
  HWND hwnd =
      CreateWindowExW(kExStyle, kWindowClass, Wide(form_.Caption).c_str(), kStyle, CW_USEDEFAULT,
                      CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                      nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd) ThrowLastError("CreateWindowExW");

  const int systemDpi = dpi_;
  int actual = dpiFunctions_.ForWindow(hwnd_);
  if (actual != dpi_) {
    dpi_ = actual;
    frame = FrameAtDpi();
    if (!SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
      ThrowLastError("SetWindowPos");
  }
  // The class's icons already fit a window at the system's DPI; setting the same sizes again
  // per window would cost the start time for nothing.
  if (actual != systemDpi || Wide(form_.IconResource) != ClassIconName()) LoadIcons();

  for (TControl* control : NativeOrder(form_)) {
    peers_.push_back(std::make_unique<ControlPeer>(*this, *control));
    peers_.back()->Create();
    control->Peer = peers_.back().get();
  }
}

void FormWindow::Destroy() {
  if (HWND hwnd = hwnd_) {
    // On the way out, a window that fails to hide or go has nothing left to tell: the process
    // ends soon after, and the window with it.
    ShowWindow(hwnd, SW_HIDE);
    DestroyWindow(hwnd);
    hwnd_ = nullptr;
  }
  peers_.clear();
  fonts_.clear();
  bigIcon_.Reset();
  smallIcon_.Reset();
  ownBackground_.Reset();
}

RECT FormWindow::FrameAtDpi() const {
  const RECT client{0, 0, Scale(form_.ClientWidth, dpi_), Scale(form_.ClientHeight, dpi_)};
  return dpiFunctions_.WindowRectFor(client, kStyle, kExStyle, dpi_);
}

HFONT FormWindow::FontFor(const TControl& control) {
  const TFont& font = control.Font.Name.empty() ? form_.Font : control.Font;
  for (const FontEntry& entry : fonts_)
    if (SameFace(entry.font, font)) return static_cast<HFONT>(entry.handle.Get());
  HFONT handle = CreateFontW(Scale(font.Height, dpi_), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             CharSetOf(font.CharSet), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, Wide(font.Name).c_str());
  if (!handle) ThrowLastError("CreateFontW");
  fonts_.push_back({font, os::win32::UniqueGdiObject(handle)});
  return handle;
}

TColor FormWindow::ThemeColour(TColor colour, int highContrastIndex) const {
  // The theme's own colours (system colour markers) follow it already.
  if (!highContrast_ || IsSystemColour(colour)) return colour;
  return 0x80000000u | static_cast<TColor>(highContrastIndex);
}

COLORREF FormWindow::TextColourFor(const TControl& control) const {
  // A control that takes the form's font takes its colour too, unless it has one of its own.
  TColor colour = control.Font.Color;
  if (control.Font.Name.empty() && colour == clWindowText) colour = form_.Font.Color;
  // The controls stand on the form's face, so their text takes the colour that the theme pairs
  // with it.
  return ResolveColour(ThemeColour(colour, COLOR_BTNTEXT));
}

COLORREF FormWindow::BackgroundColour() const {
  return ResolveColour(ThemeColour(form_.Color, COLOR_BTNFACE));
}

HBRUSH FormWindow::BackgroundBrush() {
  const TColor colour = ThemeColour(form_.Color, COLOR_BTNFACE);
  if (IsSystemColour(colour)) return GetSysColorBrush(static_cast<int>(colour & 0xFFu));
  if (!ownBackground_) {
    ownBackground_.Reset(CreateSolidBrush(ResolveColour(colour)));
    if (!ownBackground_) ThrowLastError("CreateSolidBrush");
  }
  return static_cast<HBRUSH>(ownBackground_.Get());
}

void FormWindow::LoadIcons() {
  if (form_.IconResource.empty()) return;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  std::wstring name = Wide(form_.IconResource);
  auto load = [&](int metric) {
    int size = dpiFunctions_.SystemMetric(metric, dpi_);
    return os::win32::UniqueIcon(
        static_cast<HICON>(LoadImageW(instance, name.c_str(), IMAGE_ICON, size, size, 0)));
  };
  // An icon that fails to load leaves the one shown before in place.
  auto set = [this](WPARAM which, os::win32::UniqueIcon icon, os::win32::UniqueIcon& held) {
    if (!icon) return;
    SendMessageW(hwnd_, WM_SETICON, which, reinterpret_cast<LPARAM>(icon.Get()));
    held = std::move(icon);
  };
  set(ICON_BIG, load(SM_CXICON), bigIcon_);
  set(ICON_SMALL, load(SM_CXSMICON), smallIcon_);
}

void FormWindow::ApplyDpi(int dpi) {
  dpi_ = dpi;
  // The controls keep drawing with the old fonts until each has its new one.
  std::vector<FontEntry> old;
  old.swap(fonts_);
  for (auto& peer : peers_) peer->Layout();
  old.clear();
  LoadIcons();
}

void FormWindow::ApplyColours() {
  highContrast_ = highContrastQuery_();
  ownBackground_.Reset();
  // The themed controls keep colours of their own, which they read again on this message.
  // EnumChildWindows has no result to check.
  EnumChildWindows(hwnd_, &TellColourChange, 0);
  // Unchecked: a window that cannot be invalidated is gone, and there is nothing to draw.
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void FormWindow::RestoreFocus() {
  HWND target = lastFocus_;
  if (!target || !IsWindow(target) || !IsChild(hwnd_, target) || !IsWindowVisible(target) ||
      !IsWindowEnabled(target))
    target = GetNextDlgTabItem(hwnd_, nullptr, FALSE);
  if (target) SetFocus(target);
}

ControlPeer* FormWindow::PeerOf(HWND child) const {
  for (const auto& peer : peers_)
    if (peer->Owns(child)) return peer.get();
  return nullptr;
}

LRESULT CALLBACK FormWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // No exception may unwind through the system's code that called us.
  try {
    if (message == WM_NCCREATE) {
      auto* created =
          static_cast<FormWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      created->hwnd_ = hwnd;
      // The previous value is 0, so only the last error tells a failure; refusing the creation
      // makes CreateWindowExW fail, which Create reports.
      SetLastError(0);
      if (!SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created)) &&
          GetLastError() != 0)
        return FALSE;
    }
    auto* self = reinterpret_cast<FormWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && self->hwnd_ == hwnd) return self->HandleMessage(message, wParam, lParam);
    return DefWindowProcW(hwnd, message, wParam, lParam);
  } catch (...) {
    if (Application) Application->HandleException(std::current_exception());
    return 0;
  }
}

LRESULT FormWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      HWND child = reinterpret_cast<HWND>(lParam);
      // The dialog manager sends IDOK for Enter and IDCANCEL for Esc, naming the focused control
      // in lParam: only a notification that carries the control's own ID is the control's.
      if (child && LOWORD(wParam) == GetDlgCtrlID(child)) {
        if (ControlPeer* peer = PeerOf(child)) peer->Command(child, HIWORD(wParam));
      }
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      HWND child = reinterpret_cast<HWND>(lParam);
      if (ControlPeer* peer = PeerOf(child)) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, TextColourFor(peer->Control()));
        SetBkColor(dc, BackgroundColour());
        return reinterpret_cast<LRESULT>(BackgroundBrush());
      }
      break;
    }
    case WM_SYSCOLORCHANGE:
      ApplyColours();
      return 0;
    case WM_SETTINGCHANGE:
      // Switching high contrast on or off changes the system colours too, but a theme that keeps
      // them all would send only this.
      if (wParam == SPI_SETHIGHCONTRAST) ApplyColours();
      break;
    case WM_ERASEBKGND:
      if (ThemeColour(form_.Color, COLOR_BTNFACE) != clBtnFace) {
        RECT r;
        GetClientRect(hwnd_, &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r, BackgroundBrush());
        return 1;
      }
      break;
    case WM_DPICHANGED: {
      ApplyDpi(HIWORD(wParam));
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      if (!SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                        suggested->right - suggested->left, suggested->bottom - suggested->top,
                        SWP_NOZORDER | SWP_NOACTIVATE))
        ThrowLastError("SetWindowPos");
      return 0;
    }
    case WM_CLOSE:
      // Closing the window (close box, system menu, Alt+F4) asks the application to end; the
      // window itself is destroyed when the application frees the form.
      if (Application) Application->Terminate();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(hwnd_, focus)) lastFocus_ = focus;
      } else if (!HIWORD(wParam)) {
        RestoreFocus();
        return 0;
      }
      break;
    case WM_SETFOCUS:
      RestoreFocus();
      return 0;
    case WM_NCDESTROY: {
      HWND hwnd = hwnd_;
      // Unchecked: this is the window's last message, and hwnd_ is cleared below, so a stale
      // pointer left behind would never be taken for this object.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

void FormWindow::UnregisterWindowClass() {
  if (UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr))) ClassIconName().clear();
}

}  // namespace tk::win32
