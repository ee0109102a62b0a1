#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "os/Os.h"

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
  ASSERT_TRUE(out) << "cannot write " << programPath;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& programPath) {
  std::ifstream in(ToFs(programPath), std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << programPath;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& programPath) {
  std::error_code ec;
  return fs::exists(ToFs(programPath), ec);
}

void RemoveFile(const std::string& programPath) {
  std::error_code ec;
  fs::remove(ToFs(programPath), ec);
  EXPECT_FALSE(ec) << "cannot remove " << programPath << ": " << ec.message();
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
      ASSERT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS))
          << "cannot create " << path.substr(0, cut) << ": " << os::win32::SystemErrorText(error);
    }
  }
#else
  std::error_code ec;
  fs::create_directories(ToFs(programPath), ec);
  ASSERT_FALSE(ec) << "cannot create " << programPath << ": " << ec.message();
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
  // Read-only entries would stop the removal.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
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
  ASSERT_FALSE(ec) << "cannot change permissions of " << programPath << ": " << ec.message();
}

std::uint64_t FileSize(const std::string& programPath) {
  std::error_code ec;
  auto size = fs::file_size(ToFs(programPath), ec);
  EXPECT_FALSE(ec) << programPath;
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::string Utf16File(const std::string& utf8, bool bigEndian) {
  std::string bytes;
  auto put = [&bytes, bigEndian](char16_t unit) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  };
  put(u'\uFEFF');
  for (char16_t unit : os::Utf8ToUtf16(utf8)) put(unit);
  return bytes;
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

std::optional<std::string> KnownLongDate(int year, int month, int day) {
  static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
  static const char* const kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  const unsigned weekday = std::chrono::weekday(std::chrono::sys_days(date)).c_encoding();
  const std::string english = std::string(kWeekdays[weekday]) + ", " + kMonths[month - 1] + " " +
                              std::to_string(day) + ", " + std::to_string(year);
#ifdef _WIN32
  wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
  wchar_t picture[128] = {};
  if (GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH) == 0 ||
      GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SLONGDATE, picture, 128) == 0)
    return std::nullopt;
  const std::wstring name = locale, form = picture;
  // Japanese regional settings as Windows ships them (the literal letters quoted or not). Wine's
  // Japanese long date ends in the weekday (its form is "yyyy年M月d日dddd", measured under
  // Wine 8.0), which Windows's does not: under Wine the form is not known, and only what holds
  // for any form is checked.
  const bool japanese = form == L"yyyy'年'M'月'd'日'" || form == L"yyyy年M月d日";
  if (name == L"ja-JP" && japanese && !os::win32::RunningUnderWine())
    return std::to_string(year) + "年" + std::to_string(month) + "月" + std::to_string(day) + "日";
  // English (United States) as Windows ships it; Wine's is the same.
  if (name == L"en-US" && form == L"dddd, MMMM d, yyyy") return english;
  return std::nullopt;
#else
  // The program never sets a locale, so the C library's names are the C locale's: English.
  const char* current = std::setlocale(LC_TIME, nullptr);
  if (current && (std::string(current) == "C" || std::string(current) == "POSIX")) return english;
  return std::nullopt;
#endif
}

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

void SetLocalWriteTime(const std::string& programPath, int year, int month, int day, int hour,
                       int minute, int second) {
#ifdef _WIN32
  // Through Windows' own time-zone conversion, the one the program reads the time back with. The
  // C runtime's mktime reads the TZ variable its own way (MinGW's takes "Asia/Tokyo" for UTC,
  // and Wine hands the Unix TZ on), so a time set through it would depend on TZ.
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(year);
  local.wMonth = static_cast<WORD>(month);
  local.wDay = static_cast<WORD>(day);
  local.wHour = static_cast<WORD>(hour);
  local.wMinute = static_cast<WORD>(minute);
  local.wSecond = static_cast<WORD>(second);
  SYSTEMTIME utc{};
  FILETIME when{};
  ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) &&
              SystemTimeToFileTime(&utc, &when))
      << programPath << ": " << os::win32::SystemErrorText(GetLastError());
  const os::win32::UniqueFileHandle file(
      CreateFileW(LongForm(programPath).c_str(), FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(file) << programPath << ": " << os::win32::SystemErrorText(GetLastError());
  ASSERT_TRUE(SetFileTime(file.Get(), nullptr, nullptr, &when))
      << programPath << ": " << os::win32::SystemErrorText(GetLastError());
#else
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  const std::time_t when = std::mktime(&tm);
  ASSERT_NE(when, static_cast<std::time_t>(-1));
  std::error_code error;
  fs::last_write_time(
      ToFs(programPath),
      std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(when)), error);
  ASSERT_FALSE(error) << programPath << ": " << error.message();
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
