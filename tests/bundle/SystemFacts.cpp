#include "tests/bundle/SystemFacts.h"

#include "os/Win32.h"  // first: it brings <windows.h>
#include "toolkit/win32/SystemLibrary.h"

namespace bundle {

namespace {

using os::win32::Narrow;

constexpr wchar_t kShcore[] = L"shcore.dll";
constexpr wchar_t kNtdll[] = L"ntdll.dll";
constexpr wchar_t kJapaneseFont[] = L"ＭＳ Ｐゴシック";

// The values of the shell-scaling calls (Windows 8.1), which the Windows 7 headers lack.
constexpr int kPerMonitorAware = 2;  // PROCESS_PER_MONITOR_DPI_AWARE
constexpr int kEffectiveDpi = 0;     // MDT_EFFECTIVE_DPI
using SetProcessDpiAwarenessCall = HRESULT(WINAPI*)(int);
using GetDpiForMonitorCall = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
using WineGetVersionCall = const char*(CDECL*)();

class RegistryKey {
 public:
  explicit RegistryKey(const wchar_t* path) {
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key_) != ERROR_SUCCESS)
      key_ = nullptr;
  }
  ~RegistryKey() {
    // Nothing to do about a key that will not close while a report is written.
    if (key_) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  std::string Text(const wchar_t* name) const {
    wchar_t value[512] = {};
    DWORD type = 0, size = sizeof value - sizeof(wchar_t);
    if (!key_ ||
        RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
      return {};
    return Narrow(value);
  }
  std::string Number(const wchar_t* name) const {
    DWORD value = 0, type = 0, size = sizeof value;
    if (!key_ ||
        RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
      return {};
    return std::to_string(value);
  }

 private:
  HKEY key_ = nullptr;
};

std::string Or(const std::string& value, const char* absent) {
  return value.empty() ? absent : value;
}

std::string WindowsVersion() {
  // GetVersionEx answers 6.2 to a program without a compatibility manifest; ntdll tells the truth.
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  const auto getVersion = tk::win32::SystemFunction<RtlGetVersionCall>(kNtdll, "RtlGetVersion");
  if (!getVersion || getVersion(&version) != 0) return "unknown (RtlGetVersion failed)";
  const RegistryKey current(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  std::string text = std::to_string(version.dwMajorVersion) + "." +
                     std::to_string(version.dwMinorVersion) + " build " +
                     std::to_string(version.dwBuildNumber);
  const std::string update = current.Number(L"UBR");
  if (!update.empty()) text += "." + update;
  const std::string servicePack = Narrow(version.szCSDVersion);
  if (!servicePack.empty()) text += " " + servicePack;
  // Windows 11 still calls itself "Windows 10" in ProductName; its builds start at 22000.
  std::string product = current.Text(L"ProductName");
  if (version.dwMajorVersion == 10 && version.dwBuildNumber >= 22000 &&
      product.rfind("Windows 10", 0) == 0)
    product.replace(0, 10, "Windows 11");
  text += ", " + Or(product, "no product name");
  text += ", edition " + Or(current.Text(L"EditionID"), "unknown");
  std::string release = current.Text(L"DisplayVersion");
  if (release.empty()) release = current.Text(L"ReleaseId");
  if (!release.empty()) text += ", version " + release;
  return text;
}

std::string Wine() {
  const auto wineVersion =
      tk::win32::SystemFunction<WineGetVersionCall>(kNtdll, "wine_get_version");
  if (!os::win32::RunningUnderWine() || !wineVersion) return "no";
  return std::string("yes, Wine ") + wineVersion();
}

std::string LocaleName(LCID lcid) {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (LCIDToLocaleName(lcid, name, LOCALE_NAME_MAX_LENGTH, 0) == 0)
    return "LCID " + std::to_string(lcid);
  return Narrow(name);
}

std::string UserLocale() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0) return "unknown";
  wchar_t longDate[128] = {};
  std::string text = Narrow(name);
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SLONGDATE, longDate, 128) > 0)
    text += ", long date \"" + Narrow(longDate) + "\"";
  return text;
}

std::string SystemDpi() {
  const HDC screen = GetDC(nullptr);
  if (!screen) return "unknown";
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);  // a screen DC that stays costs nothing to a report
  return std::to_string(dpi);
}

std::vector<std::string> Monitors() {
  struct Search {
    GetDpiForMonitorCall dpiFor;
    std::vector<std::string> lines;
  } search{tk::win32::SystemFunction<GetDpiForMonitorCall>(kShcore, "GetDpiForMonitor"), {}};
  // A failed enumeration shows as "none found" below.
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, RECT*, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        MONITORINFOEXW info{};
        info.cbSize = sizeof info;
        std::string line = "Monitor " + std::to_string(s->lines.size() + 1) + ": ";
        if (GetMonitorInfoW(monitor, &info)) {
          const RECT& r = info.rcMonitor;
          line += Narrow(info.szDevice) + ", " + std::to_string(r.right - r.left) + "x" +
                  std::to_string(r.bottom - r.top) + " at (" + std::to_string(r.left) + ", " +
                  std::to_string(r.top) + ")" +
                  ((info.dwFlags & MONITORINFOF_PRIMARY) ? ", primary" : "");
        }
        UINT x = 0, y = 0;
        if (s->dpiFor && SUCCEEDED(s->dpiFor(monitor, kEffectiveDpi, &x, &y)))
          line += ", " + std::to_string(x) + " DPI (" + std::to_string(x * 100 / 96) + " %)";
        else
          line += ", " + SystemDpi() + " DPI (the system's; no DPI per monitor here)";
        s->lines.push_back(line);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.lines.empty()) search.lines.push_back("Monitors: none found");
  return search.lines;
}

std::string FontInstalled(const wchar_t* face) {
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(wanted.lfFaceName, face, LF_FACESIZE);
  const HDC screen = GetDC(nullptr);
  if (!screen) return "unknown (no screen)";
  bool found = false;
  EnumFontFamiliesExW(
      screen, &wanted,
      [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM param) -> int {
        *reinterpret_cast<bool*>(param) = true;
        return 0;
      },
      reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);  // as above
  return found ? "installed" : "NOT installed";
}

// The tests are meant for an ordinary user; with administrator rights some refusals cannot show.
std::string Elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "unknown";
  const os::win32::UniqueKernelHandle owner(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
    return "unknown";
  return elevation.TokenIsElevated ? "yes" : "no";
}

}  // namespace

void SeeEachMonitorsDpi() {
  const auto perMonitor =
      tk::win32::SystemFunction<SetProcessDpiAwarenessCall>(kShcore, "SetProcessDpiAwareness");
  if (perMonitor && SUCCEEDED(perMonitor(kPerMonitorAware))) return;
  // Windows 7: the system DPI unscaled is all there is. A failure leaves the figures scaled,
  // which the report's monitor lines then show as 96: nothing more to do about it here.
  SetProcessDPIAware();
}

std::vector<std::string> SystemFacts() {
  std::vector<std::string> facts = {
      "Windows: " + WindowsVersion(),
      "Under Wine: " + Wine(),
      "UI language: " + LocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT)),
      "User locale: " + UserLocale(),
      "System locale: " + LocaleName(GetSystemDefaultLCID()),
      "System code page: " + std::to_string(GetACP()) + " (ANSI), " + std::to_string(GetOEMCP()) +
          " (OEM)",
  };
  for (const std::string& monitor : Monitors()) facts.push_back(monitor);
  facts.push_back("Font \"ＭＳ Ｐゴシック\": " + FontInstalled(kJapaneseFont));
  facts.push_back("Administrator rights (elevated): " + Elevated());
  return facts;
}

}  // namespace bundle
