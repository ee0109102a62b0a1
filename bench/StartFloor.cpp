// The start-time floor of quillock.exe: its window as the system shows it, without any of the
// program's own work. The same manifest (Common Controls 6), icon, window class settings, font,
// controls, texts and checks, in the same order, hidden until all are made; no settings read, no
// slot refresh, no toolkit. What quillock.exe takes beyond this program's start is the share that
// its own code can change.
#include <windows.h>
// clang-format off
#include <commctrl.h>  // needs the types of windows.h
// clang-format on

#include <initializer_list>

namespace {

constexpr wchar_t kClassName[] = L"StartFloor";
constexpr int kCloseButtonId = 202;  // 終了
constexpr COLORREF kNavy = RGB(0, 0, 0x80);

HWND labelWindow = nullptr;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == kCloseButtonId && HIWORD(wParam) == BN_CLICKED) {
        DestroyWindow(window);
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, reinterpret_cast<HWND>(lParam) == labelWindow
                           ? kNavy
                           : GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

struct Layout {
  int dpi;
  int Scale(int pixels) const { return MulDiv(pixels, dpi, 96); }
};

HWND Child(HWND parent, const Layout& at, HFONT font, int& id, const wchar_t* windowClass,
           const wchar_t* text, DWORD style, int left, int top, int width, int height) {
  HWND child = CreateWindowExW(0, windowClass, text, WS_CHILD | WS_VISIBLE | style, at.Scale(left),
                               at.Scale(top), at.Scale(width), at.Scale(height), parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)),
                               GetModuleHandleW(nullptr), nullptr);
  if (child) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return child;
}

// A group box and its radio buttons, one column sharing the box's inside, the first one checked.
void RadioGroup(HWND parent, const Layout& at, HFONT font, int& id, const wchar_t* caption,
                int left, int top, int width, int height,
                std::initializer_list<const wchar_t*> items) {
  Child(parent, at, font, id, L"BUTTON", caption, WS_GROUP | BS_GROUPBOX, left, top, width, height);
  const int inside = height - 17;
  const int count = static_cast<int>(items.size());
  int i = 0;
  for (const wchar_t* item : items) {
    const int itemTop = top + 15 + (i * inside + count / 2) / count;
    const int itemBottom = top + 15 + ((i + 1) * inside + count / 2) / count;
    HWND button = Child(parent, at, font, id, L"BUTTON", item,
                        BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP | WS_TABSTOP : 0u), left + 8,
                        itemTop, width - 16, itemBottom - itemTop);
    if (i == 0) SendMessageW(button, BM_SETCHECK, BST_CHECKED, 0);
    ++i;
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES;
  InitCommonControlsEx(&controls);

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = static_cast<HICON>(
      LoadImageW(instance, L"MAINICON", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXSMICON),
                                                      GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kClassName;
  if (RegisterClassExW(&windowClass) == 0) return 1;

  HDC screen = GetDC(nullptr);
  const Layout at{screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96};
  if (screen) ReleaseDC(nullptr, screen);

  RECT frame{0, 0, at.Scale(434), at.Scale(297)};
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT);
  HWND window = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, L"Quillock", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                                frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  HFONT font = CreateFontW(at.Scale(-12), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, L"ＭＳ Ｐゴシック");

  // The controls of quillock's window, in its order, which is also the tab order.
  int id = 100;
  labelWindow = Child(window, at, font, id, L"STATIC",
                      L"セーブデータを選択して実行ボタンをクリックして下さい",
                      WS_GROUP | SS_LEFTNOWORDWRAP, 75, 24, 275, 12);
  RadioGroup(window, at, font, id, L"シナリオ", 32, 48, 129, 156,
             {L"DA", L"DB", L"DC", L"DD", L"DE", L"DF", L"DG", L"DN"});
  RadioGroup(window, at, font, id, L"セーブデータ", 184, 48, 209, 156,
             {L"D0", L"D1", L"D2", L"D3", L"D4", L"D5", L"D6", L"D7"});
  id = 200;
  Child(window, at, font, id, L"BUTTON", L"実行", WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON, 208, 224,
        75, 25);
  Child(window, at, font, id, L"BUTTON", L"設定", WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON, 32, 224,
        75, 25);
  Child(window, at, font, id, L"BUTTON", L"終了", WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON, 320, 224,
        75, 25);

  ShowWindow(window, showCommand);
  UpdateWindow(window);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (font) DeleteObject(font);
  return static_cast<int>(message.wParam);
}
