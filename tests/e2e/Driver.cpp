#include "tests/e2e/Driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

#include "tests/common/StartProcess.h"
#include "toolkit/win32/SystemLibrary.h"

namespace e2e {

namespace {

constexpr auto kPoll = 20ms;
constexpr int kTextBuffer = 32768;

// Calls ready() every few milliseconds until it yields something or the time is up.
template <class F>
auto PollFor(std::chrono::milliseconds timeout, F ready) -> decltype(ready()) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto result = ready()) return result;
    if (std::chrono::steady_clock::now() >= deadline) return ready();
    std::this_thread::sleep_for(kPoll);
  }
}

struct TopLevelSearch {
  DWORD processId;
  std::vector<HWND> found;
};

std::vector<HWND> VisibleTopLevelWindows(DWORD processId) {
  TopLevelSearch search{processId, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<TopLevelSearch*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner == s->processId && IsWindowVisible(hwnd)) s->found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring FolderOf(const std::wstring& path) {
  auto cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

// The processes of the Program objects that exist now.
std::vector<DWORD>& LiveProcesses() {
  static std::vector<DWORD> ids;
  return ids;
}

// A window as it shows on the screen (its client area alone, or the whole window), as a 24-bit
// bottom-up bitmap, the rows of a .bmp.
struct Capture {
  BITMAPINFOHEADER header{};
  std::vector<unsigned char> bits;
};

std::optional<Capture> CaptureWindow(HWND window, bool clientOnly) {
  RECT r{};
  if (clientOnly) {
    POINT origin{0, 0};
    if (!GetClientRect(window, &r) || !ClientToScreen(window, &origin)) return std::nullopt;
    OffsetRect(&r, origin.x, origin.y);
  } else if (!GetWindowRect(window, &r)) {
    return std::nullopt;
  }
  if (r.right <= r.left || r.bottom <= r.top) return std::nullopt;
  const int width = r.right - r.left, height = r.bottom - r.top;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as a .bmp stores its rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  const HDC screen = GetDC(nullptr);
  if (!screen) return std::nullopt;
  void* bits = nullptr;
  const os::win32::UniqueGdiObject bitmap(
      CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  const HDC memory = CreateCompatibleDC(screen);
  bool drawn = false;
  if (bitmap && memory) {
    const HGDIOBJ previous = SelectObject(memory, bitmap.Get());
    // Windows draws another process's window into our bitmap, covered parts too. Wine's
    // PrintWindow returns success but leaves the bitmap black for another process's window
    // (measured under Wine 8.0), so there the picture is copied from the screen as it shows.
    drawn = os::win32::RunningUnderWine()
                ? BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY) != 0
                : PrintWindow(window, memory, clientOnly ? PW_CLIENTONLY : 0) != 0;
    // The clean-up below cannot fail in a way that spoils the picture: its results go unread.
    GdiFlush();
    SelectObject(memory, previous);
  }
  if (memory) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (!drawn) return std::nullopt;
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  const auto* first = static_cast<const unsigned char*>(bits);
  Capture capture{info.bmiHeader, {first, first + stride * static_cast<DWORD>(height)}};
  capture.header.biSizeImage = stride * static_cast<DWORD>(height);
  return capture;
}

// The window as it looks, as a 24-bit .bmp.
bool SaveWindowPicture(HWND window, const std::wstring& path) {
  const std::optional<Capture> picture = CaptureWindow(window, false);
  if (!picture) return false;
  const DWORD pixels = picture->header.biSizeImage;
  BITMAPFILEHEADER head{};
  head.bfType = 0x4D42;  // "BM"
  head.bfOffBits = sizeof head + sizeof picture->header;
  head.bfSize = head.bfOffBits + pixels;
  const os::win32::UniqueFileHandle file(CreateFileW(
      path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file && WriteFile(file.Get(), &head, sizeof head, &written, nullptr) &&
         WriteFile(file.Get(), &picture->header, sizeof picture->header, &written, nullptr) &&
         WriteFile(file.Get(), picture->bits.data(), pixels, &written, nullptr) &&
         written == pixels;
}

// At a test's first failure, saves every visible window of the programs it runs as
// "screenshot <test> <n>.bmp" in the folder that QUILLOCK_SCREENSHOTS names (the test bundle's
// runner sets it); without it, nothing.
class ScreenshotOnFailure : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { taken_ = false; }
  void OnTestPartResult(const ::testing::TestPartResult& part) override {
    if (!part.failed() || taken_) return;
    taken_ = true;
    wchar_t folder[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"QUILLOCK_SCREENSHOTS", folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "test";
    std::replace(name.begin(), name.end(), '/', '-');  // parameterised tests' names hold "/"
    int n = 0;
    for (DWORD process : LiveProcesses()) {
      for (HWND window : VisibleTopLevelWindows(process)) {
        const std::wstring path = std::wstring(folder) + L"screenshot " + Wide(name) + L" " +
                                  std::to_wstring(++n) + L".bmp";
        if (!SaveWindowPicture(window, path))
          std::fprintf(stderr, "no screenshot of a window of %s\n", name.c_str());
      }
    }
  }

 private:
  bool taken_ = false;
};

}  // namespace

bool Control::IsRadio() const {
  DWORD type = style & BS_TYPEMASK;
  return className == "Button" && (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON);
}

bool Control::IsGroupBox() const {
  return className == "Button" && (style & BS_TYPEMASK) == BS_GROUPBOX;
}

bool Control::IsPushButton() const {
  DWORD type = style & BS_TYPEMASK;
  return className == "Button" && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

bool Control::Checked() const { return SendMessageW(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED; }

std::string TextOf(HWND hwnd) {
  std::wstring buffer(kTextBuffer, L'\0');
  LRESULT n =
      SendMessageW(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
  buffer.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
  return Narrow(buffer);
}

std::string ClassOf(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return Narrow(name);
}

std::vector<Control> ChildrenOf(HWND window) {
  struct Search {
    HWND window;
    std::vector<Control> found;
  } search{window, {}};
  EnumChildWindows(
      window,
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        Control c;
        c.hwnd = hwnd;
        c.className = ClassOf(hwnd);
        c.text = TextOf(hwnd);
        c.id = GetDlgCtrlID(hwnd);
        c.style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
        RECT r;
        GetWindowRect(hwnd, &r);
        MapWindowPoints(HWND_DESKTOP, s->window, reinterpret_cast<POINT*>(&r), 2);
        c.place = {r.left, r.top, r.right - r.left, r.bottom - r.top};
        s->found.push_back(std::move(c));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

SIZE ClientSize(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

std::optional<LOGFONTW> FontOf(HWND control) {
  const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  LOGFONTW described{};
  if (!font || GetObjectW(font, sizeof described, &described) != sizeof described)
    return std::nullopt;
  return described;
}

HWND FocusIn(HWND window) {
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &gui)) return nullptr;
  return gui.hwndFocus;
}

HWND WaitFocus(HWND window, std::chrono::milliseconds timeout) {
  return PollFor(timeout, [window] { return FocusIn(window); });
}

bool BringToFront(HWND window) {
  return PollFor(kPatience, [window] {
    if (GetForegroundWindow() == window) return true;
    SetForegroundWindow(window);
    return false;
  });
}

HWND PressTab(HWND window) {
  const HWND from = FocusIn(window);
  if (!from) return nullptr;
  // Posted to the control with the focus, as the keyboard's key would be: the program's message
  // loop hands it to the dialog manager, which moves the focus.
  const UINT scan = MapVirtualKeyW(VK_TAB, MAPVK_VK_TO_VSC);
  PostMessageW(from, WM_KEYDOWN, VK_TAB, static_cast<LPARAM>(1u | (scan << 16)));
  PostMessageW(from, WM_KEYUP, VK_TAB, static_cast<LPARAM>(1u | (scan << 16) | (3u << 30)));
  return PollFor(kPatience, [window, from]() -> HWND {
    const HWND now = FocusIn(window);
    return now != from ? now : nullptr;
  });
}

std::optional<Picture> ClientPicture(HWND window) {
  const std::optional<Capture> capture = CaptureWindow(window, true);
  if (!capture) return std::nullopt;
  Picture picture;
  picture.width = capture->header.biWidth;
  picture.height = capture->header.biHeight;
  picture.pixels.reserve(static_cast<std::size_t>(picture.width) * picture.height);
  const std::size_t stride = (static_cast<std::size_t>(picture.width) * 3 + 3) & ~std::size_t{3};
  for (int y = 0; y < picture.height; ++y) {
    // The bitmap's rows run bottom-up.
    const unsigned char* row =
        capture->bits.data() + stride * static_cast<std::size_t>(picture.height - 1 - y);
    for (int x = 0; x < picture.width; ++x)
      picture.pixels.push_back(RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]));
  }
  return picture;
}

COLORREF Picture::At(int x, int y) const {
  return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(x)];
}

UINT DpiOf(HWND window) {
  using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
  static const auto dpiForWindow =
      tk::win32::SystemFunction<GetDpiForWindowCall>(tk::win32::kUser32, "GetDpiForWindow");
  if (dpiForWindow) return dpiForWindow(window);
  const HDC dc = GetDC(window);
  if (!dc) return 0;
  const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(window, dc);
  return static_cast<UINT>(dpi);
}

Program::Program(const std::wstring& exePath) {
  std::wstring commandLine = L"\"" + exePath + L"\"";
  std::wstring folder = FolderOf(exePath);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!testsupport::StartProcess(exePath, commandLine, false, folder, startup, info)) {
    ADD_FAILURE() << "cannot start " << Narrow(exePath) << ": "
                  << os::win32::SystemErrorText(GetLastError());
    return;
  }
  // Only the process is waited on; its main thread's handle goes at once.
  os::win32::UniqueKernelHandle thread(info.hThread);
  process_.Reset(info.hProcess);
  processId_ = info.dwProcessId;
  // Listening starts with the first program, which is before any failure can show its windows.
  static const bool listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ScreenshotOnFailure);
    return true;
  }();
  (void)listening;
  LiveProcesses().push_back(processId_);
}

Program::~Program() {
  auto& live = LiveProcesses();
  live.erase(std::remove(live.begin(), live.end(), processId_), live.end());
  // A copy still running when its test is over is ended, so that no test leaves one behind.
  if (process_ && WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_.Get(), 99);
    WaitForSingleObject(process_.Get(), 5000);
  }
}

HWND Program::MainWindow() const {
  for (HWND hwnd : VisibleTopLevelWindows(processId_))
    if (ClassOf(hwnd) != "#32770" && TextOf(hwnd) == "Quillock") return hwnd;
  return nullptr;
}

HWND Program::WaitMainWindow(std::chrono::milliseconds timeout) const {
  return PollFor(timeout, [this] { return MainWindow(); });
}

std::vector<HWND> Program::Boxes() const {
  std::vector<HWND> boxes;
  for (HWND hwnd : VisibleTopLevelWindows(processId_))
    if (ClassOf(hwnd) == "#32770") boxes.push_back(hwnd);
  return boxes;
}

std::optional<Box> Program::WaitBox(std::chrono::milliseconds timeout) const {
  HWND box = PollFor(timeout, [this]() -> HWND {
    auto boxes = Boxes();
    return boxes.empty() ? nullptr : boxes.front();
  });
  if (!box) return std::nullopt;
  return ReadBox(box);
}

std::optional<DWORD> Program::WaitExit(std::chrono::milliseconds timeout) const {
  if (!process_) return std::nullopt;
  if (WaitForSingleObject(process_.Get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(process_.Get(), &code)) return std::nullopt;
  return code;
}

Box ReadBox(HWND hwnd) {
  Box box;
  box.hwnd = hwnd;
  box.caption = TextOf(hwnd);
  box.controls = ChildrenOf(hwnd);
  for (const Control& c : box.controls) {
    if (c.className == "Static" && c.id == 0xFFFF) {
      box.message = c.text;
      return box;
    }
  }
  for (const Control& c : box.controls) {
    if (c.className != "Static" || c.text.empty()) continue;
    if (!box.message.empty()) box.message += "\n";
    box.message += c.text;
  }
  return box;
}

void PressBoxButton(HWND box, int id) {
  HWND button = GetDlgItem(box, id);
  ASSERT_NE(button, nullptr) << "the box \"" << TextOf(box) << "\" has no button " << id;
  PostMessageW(button, BM_CLICK, 0, 0);
}

void ChooseFolder(HWND chooser, const std::string& path) {
  constexpr int kFileNameEdit = 1152;  // the file dialog's name field (edt1)
  HWND edit = GetDlgItem(chooser, kFileNameEdit);
  if (!edit) {
    // The field sits inside a combo box in some versions of the dialog.
    for (const Control& c : ChildrenOf(chooser))
      if (c.className == "Edit") edit = c.hwnd;
  }
  ASSERT_NE(edit, nullptr) << "the folder chooser has no name field";
  std::wstring wide = Wide(path);
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  PressBoxButton(chooser, IDOK);
}

void ClickRadio(HWND radio) { SendMessageW(radio, BM_CLICK, 0, 0); }

void PostClick(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

const char* NameOf(CloseWay way) {
  switch (way) {
    case CloseWay::ExitButton:
      return "ExitButton";
    case CloseWay::CloseMessage:
      return "CloseMessage";
    case CloseWay::CloseCommand:
      return "CloseCommand";
    case CloseWay::AltF4Message:
      return "AltF4Message";
    case CloseWay::AltF4Typed:
      return "AltF4Typed";
  }
  return "?";
}

void PrintTo(CloseWay way, std::ostream* out) { *out << NameOf(way); }

void CloseBy(HWND mainWindow, CloseWay way) {
  switch (way) {
    case CloseWay::ExitButton: {
      auto controls = ChildrenOf(mainWindow);
      const Control* exit = FindByText(controls, "終了");
      ASSERT_NE(exit, nullptr);
      PostClick(exit->hwnd);
      return;
    }
    case CloseWay::CloseMessage:
      PostMessageW(mainWindow, WM_CLOSE, 0, 0);
      return;
    case CloseWay::CloseCommand:
      // What the close box and the system menu send.
      PostMessageW(mainWindow, WM_SYSCOMMAND, SC_CLOSE, 0);
      return;
    case CloseWay::AltF4Message: {
      // F4 pressed while Alt is held: repeat count 1, the key's scan code, context bit 29 (Alt).
      UINT scan = MapVirtualKeyW(VK_F4, MAPVK_VK_TO_VSC);
      LPARAM down = static_cast<LPARAM>(1u | (scan << 16) | (1u << 29));
      PostMessageW(mainWindow, WM_SYSKEYDOWN, VK_F4, down);
      return;
    }
    case CloseWay::AltF4Typed: {
      // Keys go to the foreground window, as they would from the keyboard.
      ASSERT_TRUE(BringToFront(mainWindow)) << "the window did not come to the front";
      INPUT keys[4] = {};
      const WORD order[4][2] = {{VK_MENU, 0}, {VK_F4, 0}, {VK_F4, 1}, {VK_MENU, 1}};
      for (int i = 0; i < 4; ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = order[i][0];
        keys[i].ki.dwFlags = order[i][1] ? KEYEVENTF_KEYUP : 0u;
      }
      ASSERT_EQ(SendInput(4, keys, sizeof(INPUT)), 4u) << "error " << GetLastError();
      return;
    }
  }
}

const Control* FindByText(const std::vector<Control>& controls, const std::string& text) {
  for (const Control& c : controls)
    if (c.text == text) return &c;
  ADD_FAILURE() << "no control with the text \"" << text << "\"";
  return nullptr;
}

}  // namespace e2e
