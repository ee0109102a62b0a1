#include "tests/bundle/SystemFacts.h"

#include <cstdint>
#include <cstdio>

#include "os/Os.h"
#include "os/Win32.h"  // first of the system headers: it brings <windows.h>
#include "toolkit/win32/SystemLibrary.h"
// clang-format off
#include <wincrypt.h>  // after <windows.h>, which it builds on
// clang-format on

namespace bundle {

namespace {

using os::win32::Narrow;
using os::win32::Wide;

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

// The zone's name as the registry knows it (the same in every language), and the TZ variable,
// which the C runtime reads in its own way while Windows ignores it.
std::string TimeZone() {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  std::string text = GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID
                         ? "unknown"
                         : Or(Narrow(zone.TimeZoneKeyName), "no name");
  wchar_t tz[256] = {};
  const DWORD n = GetEnvironmentVariableW(L"TZ", tz, 256);
  text += n == 0 ? ", TZ variable not set"
                 : ", TZ variable " + (n < 256 ? Narrow(std::wstring_view(tz, n)) : "(too long)");
  return text;
}

std::string Hex(const unsigned char* bytes, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// The SHA-256 of bytes in hex, or why not. CryptoAPI's AES provider has it from Windows XP SP3 on.
std::string Sha256(const std::string& bytes) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
    return "unknown (" + os::win32::SystemErrorText(GetLastError()) + ")";
  HCRYPTHASH hash = 0;
  unsigned char value[32] = {};
  DWORD size = sizeof value;
  const bool done = CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
                    CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()),
                                  static_cast<DWORD>(bytes.size()), 0) &&
                    CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0) && size == sizeof value;
  const DWORD error = GetLastError();
  // Releasing cannot fail in a way that changes the value already read.
  if (hash) CryptDestroyHash(hash);
  CryptReleaseContext(provider, 0);
  return done ? Hex(value, sizeof value) : "unknown (" + os::win32::SystemErrorText(error) + ")";
}

std::string FileVersion(const std::wstring& exe) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  std::string data(size, '\0');
  void* value = nullptr;
  UINT length = 0;
  if (size == 0 || !GetFileVersionInfoW(exe.c_str(), 0, size, data.data()) ||
      !VerQueryValueW(data.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
    return "unknown (no version information)";
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(fixed->dwFileVersionLS));
}

}  // namespace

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

std::string ProgramFact(const std::string& exe) {
  const std::size_t slash = exe.find_last_of('\\');
  std::string text = "Program: " + exe.substr(slash + 1) + ", version " + FileVersion(Wide(exe));
  std::string bytes;
  try {
    if (!os::ReadWholeFile(exe, bytes, std::uint64_t{1} << 30)) return text + ", file not found";
  } catch (const os::FileError& e) {
    return text + ", " + e.what();
  }
  return text + ", SHA-256 " + Sha256(bytes);
}

std::string NowWithOffset() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  SYSTEMTIME utc{}, local{};
  FILETIME localTime{};
  if (!FileTimeToSystemTime(&now, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !SystemTimeToFileTime(&local, &localTime))
    return "unknown (" + os::win32::SystemErrorText(GetLastError()) + ")";
  auto ticks = [](const FILETIME& t) {
    return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                  t.dwLowDateTime);
  };
  // The two differ by the zone's offset less the milliseconds' fraction that the local time lost:
  // rounded to whole minutes, away from zero on both sides.
  const long long seconds = (ticks(localTime) - ticks(now)) / 10'000'000;
  const long long minutes = (seconds + (seconds < 0 ? -30 : 30)) / 60;
  const long long away = minutes < 0 ? -minutes : minutes;
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC%c%02lld:%02lld", local.wYear,
                local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond,
                minutes < 0 ? '-' : '+', away / 60, away % 60);
  return text;
}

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
      "Time zone: " + TimeZone(),
  };
  for (const std::string& monitor : Monitors()) facts.push_back(monitor);
  facts.push_back("Font \"ＭＳ Ｐゴシック\": " + FontInstalled(kJapaneseFont));
  facts.push_back("Administrator rights (elevated): " + Elevated());
  return facts;
}

}  // namespace bundle
