#include "tests/common/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "os/Os.h"
#include "tests/common/HexBytes.h"

#ifdef _WIN32
#include "os/Win32.h"

// After <windows.h>, which os/Win32.h brings.
#include <aclapi.h>
#else
#include <unistd.h>

#include <clocale>
#endif

namespace fs = std::filesystem;

namespace testsupport {

namespace {

fs::path ToFs(const std::string& programPath) {
  std::string native = Native(programPath);
  return fs::path(std::u8string(native.begin(), native.end()));
}

std::string FromFs(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

[[noreturn]] void Fail(const std::string& what) { throw FixtureFailure(what); }

#ifdef _WIN32
// The "\\?\" form of a full drive path: Windows takes it literally and without the MAX_PATH limit
// that std::filesystem's calls keep to there (Wine keeps to none).
std::wstring LongForm(const std::string& programPath) {
  const std::wstring wide = os::win32::Wide(programPath);
  return wide.size() >= 3 && wide[1] == L':' ? L"\\\\?\\" + wide : wide;
}

// Removes folder (long form, no final "\\") with everything in it. Read-only entries would stop
// the removal, so each entry loses its attributes first; a failure leaves the entry, which is all
// a clean-up can do.
void RemoveLongTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  {
    const os::win32::UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (find) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
          RemoveLongTree(path);
        else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveDirectoryW(path.c_str());  // a junction: only the link goes
        else
          DeleteFileW(path.c_str());
      } while (FindNextFileW(find.Get(), &found));
    }
  }
  SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryW(folder.c_str());
}
#endif

}  // namespace

std::string Native(const std::string& programPath) {
#ifdef _WIN32
  return programPath;
#else
  std::string s = programPath;
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
#endif
}

TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate =
        base / ("quillock-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
#ifdef _WIN32
      // The system's temporary folder may be given with short (8.3) names (a user name longer
      // than eight letters): the program works with the long ones, and so do the tests' paths.
      const std::wstring given = candidate.wstring();
      std::wstring full(MAX_PATH, L'\0');
      const DWORD n = GetLongPathNameW(given.c_str(), full.data(), MAX_PATH);
      if (n > 0 && n < MAX_PATH) candidate = fs::path(full.substr(0, n));
#endif
      std::string s = FromFs(candidate);
      std::replace(s.begin(), s.end(), '/', '\\');
      path_ = s + "\\";
      return;
    }
  }
}

TempFolder::~TempFolder() { RemoveTree(path_); }

void WriteFile(const std::string& programPath, const std::string& bytes) {
  std::ofstream out(ToFs(programPath), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) Fail("cannot write " + programPath);
}

std::string ReadFile(const std::string& programPath) {
  std::ifstream in(ToFs(programPath), std::ios::binary | std::ios::ate);
  std::string bytes;
  if (in) {
    bytes.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (!in) Fail("cannot read " + programPath);
  return bytes;
}

bool Exists(const std::string& programPath) {
  std::error_code ec;
  return fs::exists(ToFs(programPath), ec);
}

void RemoveFile(const std::string& programPath) {
  std::error_code ec;
  fs::remove(ToFs(programPath), ec);
  if (ec) Fail("cannot remove " + programPath + ": " + ec.message());
}

void MakeFolder(const std::string& programPath) {
#ifdef _WIN32
  // Each folder on the way, in the long form: std::filesystem stops at MAX_PATH on Windows.
  std::string path = programPath;
  if (path.empty() || path.back() != '\\') path += '\\';
  for (std::size_t cut = path.find('\\', 3); cut != std::string::npos;
       cut = path.find('\\', cut + 1)) {
    if (!CreateDirectoryW(LongForm(path.substr(0, cut)).c_str(), nullptr)) {
      const DWORD error = GetLastError();
      if (error != ERROR_ALREADY_EXISTS)
        Fail("cannot create " + path.substr(0, cut) + ": " + os::win32::SystemErrorText(error));
    }
  }
#else
  std::error_code ec;
  fs::create_directories(ToFs(programPath), ec);
  if (ec) Fail("cannot create " + programPath + ": " + ec.message());
#endif
}

void RemoveTree(const std::string& programPath) {
#ifdef _WIN32
  std::string folder = programPath;
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  RemoveLongTree(LongForm(folder));
#else
  std::error_code ec;
  fs::path root = ToFs(programPath);
  // Read-only entries would stop the removal. A link is removed as a link, and its mode is not
  // its own: a change through it would reach what it names (a test's link to /dev/zero, say).
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::error_code linkError;
    if (!it->is_symlink(linkError) && !linkError)
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root, ec);
#endif
}

void SetReadOnly(const std::string& programPath, bool readOnly) {
  std::error_code ec;
  const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  fs::permissions(ToFs(programPath), write,
                  readOnly ? fs::perm_options::remove : fs::perm_options::add, ec);
  if (ec) Fail("cannot change the permissions of " + programPath + ": " + ec.message());
}

std::uint64_t FileSize(const std::string& programPath) {
  std::error_code ec;
  auto size = fs::file_size(ToFs(programPath), ec);
  if (ec) Fail("cannot read the size of " + programPath + ": " + ec.message());
  return static_cast<std::uint64_t>(size);
}

std::string Utf16File(const std::string& utf8, bool bigEndian) {
  std::string bytes;
  auto put = [&bytes, bigEndian](char32_t unit) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  };
  put(0xFEFF);
  for (std::size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead >= 0x80 && lead < 0xC2) Fail("not UTF-8 at byte " + std::to_string(at));
    if (at + length > utf8.size()) Fail("UTF-8 cut short at byte " + std::to_string(at));
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(utf8[at + i]);
      if ((next & 0xC0) != 0x80) Fail("not UTF-8 at byte " + std::to_string(at + i));
      code = code << 6 | (next & 0x3F);
    }
    at += length;
    if (code >= 0x10000) {
      put(0xD800 + ((code - 0x10000) >> 10));
      put(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      put(code);
    }
  }
  return bytes;
}

::testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual,
                                     std::size_t recordSize) {
  if (expected == actual) return ::testing::AssertionSuccess();
  const auto differs =
      std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  const auto at = static_cast<std::size_t>(differs.first - expected.begin());
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  if (at < expected.size() && at < actual.size()) {
    const std::size_t record = at / recordSize, start = record * recordSize;
    char pair[24];
    std::snprintf(pair, sizeof pair, "expected %02X, found %02X",
                  static_cast<unsigned char>(expected[at]), static_cast<unsigned char>(actual[at]));
    failure << "record " << record << ", byte " << at - start << " (offset " << at << "): " << pair
            << "\n  expected " << Hex(expected.substr(start, recordSize)) << "\n  found    "
            << Hex(actual.substr(start, recordSize));
  } else {
    failure << "equal for the first " << at << " bytes";
  }
  if (expected.size() != actual.size())
    failure << "; " << actual.size() << " bytes where " << expected.size() << " are expected";
  return failure;
}

std::string ListFolder(const std::string& programPath) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(ToFs(programPath), ec))
    names.push_back(FromFs(entry.path().filename()));
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

std::optional<DateForm> KnownDateForm() {
#ifdef _WIN32
  wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
  wchar_t picture[128] = {};
  if (GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH) == 0 ||
      GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SLONGDATE, picture, 128) == 0)
    return std::nullopt;
  const std::wstring name = locale, form = picture;
  if (name == L"en-US" && form == L"dddd, MMMM d, yyyy") return DateForm::English;
  // The literal letters quoted or not.
  if (name == L"ja-JP" && (form == L"yyyy'年'M'月'd'日'" || form == L"yyyy年M月d日"))
    return DateForm::Japanese;
  if (name == L"ja-JP" && (form == L"yyyy'年'M'月'd'日'dddd" || form == L"yyyy年M月d日dddd"))
    return DateForm::WineJapanese;
  return std::nullopt;
#else
  // The program never sets a locale, so the C library's names are the C locale's: English.
  const char* current = std::setlocale(LC_TIME, nullptr);
  if (current && (std::string(current) == "C" || std::string(current) == "POSIX"))
    return DateForm::English;
  return std::nullopt;
#endif
}

::testing::AssertionResult IsDatedLabel(const std::string& shown, const std::string& code,
                                        const SlotDate* date) {
  const std::optional<DateForm> form = KnownDateForm();
  const std::optional<Zone> zone = KnownZone();
  if (date && form && zone) {
    const std::string expected = code + "  " + date->date[static_cast<int>(*form)] + " " +
                                 date->time[static_cast<int>(*zone)];
    if (shown == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "\"" << shown << "\" where \"" << expected << "\" is expected";
  }
  auto lacks = [&shown](const std::string& what) {
    return ::testing::AssertionFailure() << "\"" << shown << "\" lacks " << what;
  };
  if (shown.rfind(code + "  ", 0) != 0) return lacks("the code and two spaces first");
  if (date && shown.find(std::to_string(date->written.year)) == std::string::npos)
    return lacks("the year " + std::to_string(date->written.year));
#ifdef _WIN32
  wchar_t separator[16] = {};
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, separator, 16) == 0)
    Fail("cannot read the regional time separator: " + os::win32::SystemErrorText(GetLastError()));
  const std::string colon = os::win32::Narrow(separator);
#else
  const std::string colon = ":";  // the C locale's
#endif
  const std::size_t tail = 1 + 2 + colon.size() + 2;
  if (shown.size() < code.size() + 2 + 1 + tail) return lacks("a date, then a time");
  const std::string time = shown.substr(shown.size() - tail);
  auto digit = [&time](std::size_t at) {
    return std::isdigit(static_cast<unsigned char>(time[at])) != 0;
  };
  if (time[0] != ' ' || time.substr(3, colon.size()) != colon || !digit(1) || !digit(2) ||
      !digit(tail - 2) || !digit(tail - 1))
    return lacks("a space, then the hour and the minute in two digits around \"" + colon +
                 "\" last");
  return ::testing::AssertionSuccess();
}

namespace {

#ifndef _WIN32
// Each zone as TZ writes it without the system's zone files.
const char* PosixRuleOf(Zone zone) {
  switch (zone) {
    case Zone::Utc:
      return "UTC0";
    case Zone::Tokyo:
      return "JST-9";
    case Zone::NewYork:
      return "EST5EDT,M3.2.0,M11.1.0";
  }
  return "UTC0";
}
#endif

}  // namespace

std::optional<Zone> KnownZone() {
#ifdef _WIN32
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return std::nullopt;
  const std::wstring key = zone.TimeZoneKeyName;
  // Wine names UTC after the zone of Greenwich, which keeps no daylight saving either (measured
  // under Wine 8.0 with TZ=UTC).
  if (key == L"UTC" || key == L"Greenwich Standard Time") return Zone::Utc;
  if (key == L"Tokyo Standard Time") return Zone::Tokyo;
  // Eastern time with the clock changes that the user may have turned off.
  if (key == L"Eastern Standard Time" && !zone.DynamicDaylightTimeDisabled) return Zone::NewYork;
  return std::nullopt;
#else
  const char* given = std::getenv("TZ");
  if (!given) return std::nullopt;
  std::string tz = given;
  if (tz.starts_with(":")) tz.erase(0, 1);
  for (const Zone zone : {Zone::Utc, Zone::Tokyo, Zone::NewYork})
    if (tz == PosixRuleOf(zone)) return zone;
  if (tz == "UTC" || tz == "Etc/UTC") return Zone::Utc;
  if (tz == "Asia/Tokyo") return Zone::Tokyo;
  if (tz == "America/New_York" || tz == "EST5EDT") return Zone::NewYork;
  return std::nullopt;
#endif
}

#ifndef _WIN32
TimeZoneForTest::TimeZoneForTest(Zone zone) {
  if (const char* given = std::getenv("TZ")) saved_ = given;
  if (::setenv("TZ", PosixRuleOf(zone), 1) != 0) Fail("cannot set TZ");
  ::tzset();
}

TimeZoneForTest::~TimeZoneForTest() {
  if (saved_)
    ::setenv("TZ", saved_->c_str(), 1);  // unchecked: it held this value a moment ago
  else
    ::unsetenv("TZ");  // unchecked: the name is valid
  ::tzset();
}
#endif

bool RunningUnprivileged() {
#ifdef _WIN32
  // Wine run by root opens read-only files for writing (measured): there only the Unix user
  // tells, and tools/as-unprivileged, which runs the tests as another one, says so.
  if (os::win32::RunningUnderWine()) {
    const char* flag = std::getenv("QUILLOCK_UNPRIVILEGED");
    return flag != nullptr && std::string(flag) == "1";
  }
  // An elevated administrator holds privileges (backup, restore, take ownership) that pass
  // refusals by; the program is meant for an ordinary user, whose refusals these tests check.
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const os::win32::UniqueKernelHandle owner(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated == 0;
#else
  return geteuid() != 0;
#endif
}

void SetWriteTime(const std::string& programPath, const UtcTime& when) {
  using namespace std::chrono;
  const sys_seconds moment =
      sys_days(year_month_day(year(when.year), month(static_cast<unsigned>(when.month)),
                              day(static_cast<unsigned>(when.day)))) +
      hours(when.hour) + minutes(when.minute) + seconds(when.second);
#ifdef _WIN32
  // A FILETIME counts tenths of a microsecond from 1601-01-01, 11644473600 seconds before 1970.
  const auto ticks =
      static_cast<std::uint64_t>(moment.time_since_epoch().count() + 11644473600LL) * 10000000u;
  FILETIME written{};
  written.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  const os::win32::UniqueFileHandle file(
      CreateFileW(LongForm(programPath).c_str(), FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file || !SetFileTime(file.Get(), nullptr, nullptr, &written))
    Fail("cannot set the time of " + programPath + ": " +
         os::win32::SystemErrorText(GetLastError()));
#else
  std::error_code error;
  fs::last_write_time(ToFs(programPath), file_clock::from_sys(moment), error);
  if (error) Fail("cannot set the time of " + programPath + ": " + error.message());
#endif
}

#ifdef _WIN32
// Denies the current user writing the file's data through an access-control entry, which the
// owner may always set; the file stays without the read-only attribute.
std::string DenyWriting(const std::string& path) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "no token";
  const os::win32::UniqueKernelHandle owner(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);  // fails, telling the size
  std::vector<char> user(size);
  if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) return "no user";
  const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone))
    return "no SID for everyone";
  const auto aclSize = static_cast<DWORD>(sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) +
                                          GetLengthSid(sid) + GetLengthSid(everyone));
  std::vector<char> buffer(aclSize);
  const auto acl = reinterpret_cast<PACL>(buffer.data());
  // The denial first, as Windows orders entries; everything else for everyone, the user too.
  const bool built =
      InitializeAcl(acl, aclSize, ACL_REVISION) &&
      AddAccessDeniedAce(acl, ACL_REVISION, FILE_WRITE_DATA | FILE_APPEND_DATA, sid) &&
      AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, everyone);
  FreeSid(everyone);
  if (!built) return "cannot build the list of entries";
  std::wstring wide = os::win32::Wide(path);
  const DWORD status = SetNamedSecurityInfoW(
      wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, acl, nullptr);
  return status == ERROR_SUCCESS ? std::string() : os::win32::SystemErrorText(status);
}

#endif

}  // namespace testsupport
