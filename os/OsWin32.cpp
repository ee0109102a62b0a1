// The OS layer on Windows: wide calls only, UTF-8 at the boundary.
#include "os/Win32.h"
// <windows.h> maps ReplaceFile to the Win32 function; ours is os::ReplaceFile.
#undef ReplaceFile

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <utility>
#include <vector>

#include "os/Os.h"
#include "os/OsInternal.h"

namespace os {

namespace {

using win32::Narrow;
using win32::Wide;

bool StartsWith(const std::wstring& s, std::wstring_view prefix) {
  return s.size() >= prefix.size() && std::wstring_view(s).substr(0, prefix.size()) == prefix;
}

bool IsSlash(wchar_t c) { return c == L'\\' || c == L'/'; }

// Paths near or beyond MAX_PATH only work in the "\\?\" form, which Windows takes literally, so
// they are made full and canonical first. Shorter paths are passed as they are.
std::wstring WidePath(const std::string& path) {
  std::wstring wide = Wide(path);
  if (wide.size() < 240) return wide;
  const bool drive =
      wide.size() >= 3 && std::iswalpha(wide[0]) && wide[1] == L':' && IsSlash(wide[2]);
  const bool unc = wide.size() >= 2 && IsSlash(wide[0]) && IsSlash(wide[1]);
  if (!drive && !unc) return wide;
  if (StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return wide;
  DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return wide;
  full.resize(written);
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

FileError::Kind KindOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return FileError::Kind::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FileError::Kind::AccessDenied;
    default:
      return FileError::Kind::Other;
  }
}

FileError ErrorFrom(DWORD code, const std::string& what, const std::string& path) {
  return FileError(
      KindOf(code), static_cast<long>(code), path,
      detail::DescribeFailure(what, path, win32::SystemErrorText(code), static_cast<long>(code)));
}

[[noreturn]] void ThrowLastError(const std::string& what, const std::string& path) {
  throw ErrorFrom(GetLastError(), what, path);
}

// Closes a handle on every path out of a scope unless released.
class HandleGuard {
 public:
  explicit HandleGuard(HANDLE h) : h_(h) {}
  ~HandleGuard() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  HANDLE Get() const { return h_; }
  HANDLE Release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  // Closes now; returns 0 or the error of CloseHandle.
  DWORD CloseChecked() {
    const HANDLE h = Release();
    return CloseHandle(h) ? 0 : GetLastError();
  }

 private:
  HANDLE h_;
};

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

constexpr DWORD kMaxChunk = 1u << 30;

}  // namespace

std::string ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) ThrowLastError("Cannot find the program's own path", "");
    if (n < buffer.size()) return Narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

bool FileExists(const std::string& path) {
  const std::wstring wide = WidePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  // A link: what counts is what it points to.
  HandleGuard target(CreateFileW(wide.c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (target.Get() == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(target.Get(), &info)) return false;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<LocalDateTime> LastWriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data))
    return std::nullopt;
  SYSTEMTIME utc{}, local{};
  if (!FileTimeToSystemTime(&data.ftLastWriteTime, &utc)) return std::nullopt;
  // Converts with the daylight-saving rule of the file's own date.
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return std::nullopt;
  LocalDateTime t;
  t.year = local.wYear;
  t.month = local.wMonth;
  t.day = local.wDay;
  t.hour = local.wHour;
  t.minute = local.wMinute;
  t.second = local.wSecond;
  t.dayOfWeek = local.wDayOfWeek;
  return t;
}

std::string LongDateText(const LocalDateTime& t) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.year);
  st.wMonth = static_cast<WORD>(t.month);
  st.wDay = static_cast<WORD>(t.day);
  st.wDayOfWeek = static_cast<WORD>(t.dayOfWeek);
  const int needed =
      GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_LONGDATE, &st, nullptr, nullptr, 0, nullptr);
  if (needed > 0) {
    std::wstring text(static_cast<std::size_t>(needed), L'\0');
    const int written = GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_LONGDATE, &st, nullptr,
                                        text.data(), needed, nullptr);
    if (written > 0) {
      text.resize(static_cast<std::size_t>(written - 1));  // without the terminator
      return Narrow(text);
    }
  }
  return std::to_string(t.year) + "/" + std::to_string(t.month) + "/" + std::to_string(t.day);
}

std::string TimeSeparator() {
  wchar_t buffer[16];
  const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, buffer,
                                static_cast<int>(std::size(buffer)));
  if (n <= 1) return ":";
  return Narrow(std::wstring_view(buffer, static_cast<std::size_t>(n - 1)));
}

File File::OpenExistingReadWrite(const std::string& path) {
  // Share mode read: others may read it, nobody else may write it while it is open. A folder
  // cannot be opened this way (access denied), which is what is wanted.
  const HANDLE h =
      CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) ThrowLastError("Cannot open", path);
  File file;
  file.path_ = path;
  file.handle_ = h;
  return file;
}

File::File(File&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, nullptr)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

File::~File() { Close(); }

std::uint64_t File::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(static_cast<HANDLE>(handle_), &size))
    ThrowLastError("Cannot read the size of", path_);
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t File::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const {
  auto* out = static_cast<char*>(buffer);
  std::size_t total = 0;
  while (total < n) {
    OVERLAPPED ov = At(offset + total);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - total, kMaxChunk));
    DWORD done = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), out + total, chunk, &done, &ov)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      throw ErrorFrom(code, "Cannot read", path_);
    }
    if (done == 0) break;
    total += done;
  }
  return total;
}

void File::WriteAt(std::uint64_t offset, const void* buffer, std::size_t n) {
  if (detail::ShouldFailWrite(path_)) throw ErrorFrom(ERROR_DISK_FULL, "Cannot write", path_);
  const auto* in = static_cast<const char*>(buffer);
  std::size_t total = 0;
  while (total < n) {
    OVERLAPPED ov = At(offset + total);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - total, kMaxChunk));
    DWORD done = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), in + total, chunk, &done, &ov))
      ThrowLastError("Cannot write", path_);
    if (done == 0) throw ErrorFrom(ERROR_DISK_FULL, "Cannot write", path_);
    total += done;
  }
}

void File::Close() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(std::exchange(handle_, nullptr)));
}

bool File::IsOpen() const { return handle_ != nullptr; }

bool ReadWholeFile(const std::string& path, std::string& contents, std::uint64_t limit) {
  HandleGuard h(CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.Get() == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
    throw ErrorFrom(code, "Cannot open", path);
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.Get(), &size)) ThrowLastError("Cannot read", path);
  if (static_cast<std::uint64_t>(size.QuadPart) > limit) throw detail::TooLarge(path, limit);
  std::string data;
  data.reserve(static_cast<std::size_t>(size.QuadPart));
  char block[64 * 1024];
  for (;;) {
    DWORD done = 0;
    if (!ReadFile(h.Get(), block, static_cast<DWORD>(sizeof block), &done, nullptr))
      ThrowLastError("Cannot read", path);
    if (done == 0) break;
    // The file may have grown since it was measured.
    if (data.size() + done > limit) throw detail::TooLarge(path, limit);
    data.append(block, done);
  }
  contents = std::move(data);
  return true;
}

void ReplaceFile(const std::string& path, std::string_view contents) {
  const std::wstring target = WidePath(path);

  // Refuse wherever a direct write would be refused (read-only attribute, denied ACL, a folder,
  // a file held open without write sharing), before anything is created.
  if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
    HandleGuard probe(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (probe.Get() == INVALID_HANDLE_VALUE) ThrowLastError("Cannot write", path);
  }

  static std::atomic<unsigned> counter{0};
  const std::wstring temp = target + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter++);
  HandleGuard h(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.Get() == INVALID_HANDLE_VALUE) ThrowLastError("Cannot write", path);

  auto fail = [&](DWORD code) -> FileError {
    if (h.Get() != INVALID_HANDLE_VALUE) h.CloseChecked();
    DeleteFileW(temp.c_str());
    return ErrorFrom(code, "Cannot write", path);
  };
  if (detail::ShouldFailWrite(path)) throw fail(ERROR_DISK_FULL);
  const char* data = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, kMaxChunk));
    DWORD done = 0;
    if (!WriteFile(h.Get(), data, chunk, &done, nullptr)) throw fail(GetLastError());
    if (done == 0) throw fail(ERROR_DISK_FULL);
    data += done;
    left -= done;
  }
  if (!FlushFileBuffers(h.Get())) throw fail(GetLastError());
  if (const DWORD code = h.CloseChecked(); code != 0) throw fail(code);
  if (!MoveFileExW(temp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw fail(GetLastError());
}

}  // namespace os

