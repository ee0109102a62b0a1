// The OS layer on Windows: wide calls only, UTF-8 at the boundary.
#include <algorithm>
#include <atomic>
#include <cwctype>
#include <utility>
#include <vector>

#include "os/Os.h"
#include "os/OsInternal.h"
#include "os/Win32.h"

namespace os {

namespace {

using win32::Narrow;
using win32::UniqueFileHandle;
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
    case ERROR_INVALID_NAME:   // no file can have the name
    case ERROR_INVALID_DRIVE:  // the drive is gone
    case ERROR_BAD_NETPATH:    // the server is not there
    case ERROR_BAD_NET_NAME:   // the share is not there
    case ERROR_NOT_READY:      // a drive without its medium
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

[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path) {
  throw ErrorFrom(GetLastError(), what, path);
}

// The error of a CreateFileW that failed with code: a folder refuses an open as a file with
// "access denied", which is told as what it is.
FileError OpenFailure(DWORD code, const std::string& what, const std::string& path,
                      const std::wstring& wide) {
  if (code == ERROR_ACCESS_DENIED) {
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return detail::NotAFile(what, path, true, static_cast<long>(code));
  }
  return ErrorFrom(code, what, path);
}

// The errors that the fault hook stands for.
FileError InjectedFault(FileOperation operation, const std::string& what, const std::string& path) {
  switch (operation) {
    case FileOperation::Write:
      return ErrorFrom(ERROR_DISK_FULL, what, path);
    case FileOperation::Probe:
      return ErrorFrom(ERROR_NETNAME_DELETED, what, path);
    case FileOperation::Read:
      return ErrorFrom(ERROR_READ_FAULT, what, path);
    default:
      return ErrorFrom(ERROR_WRITE_FAULT, what, path);
  }
}

void CheckFault(FileOperation operation, const std::string& what, const std::string& path) {
  if (detail::ShouldFail(operation, path)) throw InjectedFault(operation, what, path);
}

// Closes the handle; 0 or the error of CloseHandle, which can carry a delayed write error.
DWORD CloseChecked(UniqueFileHandle& h) { return CloseHandle(h.Release()) ? 0 : GetLastError(); }

// Another program (a scanner, an indexer, an editor reading the file) may hold the file for a
// moment in a way that conflicts with a write or a replace. Such a conflict is waited out for
// about a second before it counts; attempt returns 0 or the error code of its call.
template <class Attempt>
DWORD WaitingOutBriefHolders(Attempt attempt) {
  constexpr ULONGLONG kPatienceMs = 1000;
  constexpr DWORD kPauseMs = 20;
  const ULONGLONG deadline = GetTickCount64() + kPatienceMs;
  for (;;) {
    const DWORD code = attempt();
    const bool conflict = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
                          code == ERROR_UNABLE_TO_REMOVE_REPLACED;
    if (!conflict || GetTickCount64() >= deadline) return code;
    Sleep(kPauseMs);
  }
}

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
    if (n == 0) ThrowFileError("Cannot find the program's own path", "");
    if (n < buffer.size()) return Narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

PathKind ProbeFile(const std::string& path) {
  if (detail::HasZeroByte(path)) return PathKind::Absent;
  CheckFault(FileOperation::Probe, "Cannot look for", path);
  const std::wstring wide = WidePath(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (KindOf(code) == FileError::Kind::NotFound) return PathKind::Absent;
    throw ErrorFrom(code, "Cannot look for", path);
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link: what counts is what it points to.
    UniqueFileHandle target(
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!target) {
      const DWORD code = GetLastError();
      if (KindOf(code) == FileError::Kind::NotFound) return PathKind::Absent;  // dangling
      throw ErrorFrom(code, "Cannot look for", path);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(target.Get(), &info)) ThrowFileError("Cannot look for", path);
    attributes = info.dwFileAttributes;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Folder;
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? PathKind::Other : PathKind::File;
}

std::optional<LocalDateTime> LastWriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (detail::HasZeroByte(path) ||
      !GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data))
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
  if (detail::HasZeroByte(path))
    throw detail::ZeroByteInName("Cannot open", path, ERROR_INVALID_NAME);
  // Share mode read: others may read it, nobody else may write it while it is open.
  const std::wstring wide = WidePath(path);
  UniqueFileHandle h(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) throw OpenFailure(GetLastError(), "Cannot open", path, wide);
  // A device ("NUL", "COM1", a pipe) has no size that ends it.
  if (GetFileType(h.Get()) != FILE_TYPE_DISK)
    throw detail::NotAFile("Cannot open", path, false, ERROR_INVALID_FUNCTION);
  File file;
  file.path_ = path;
  file.handle_.Reset(h.Release());
  return file;
}

void detail::CloseUnchecked(NativeFile file) { CloseHandle(file); }

std::uint64_t File::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_.Get(), &size)) ThrowFileError("Cannot read the size of", path_);
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t File::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const {
  CheckFault(FileOperation::Read, "Cannot read", path_);
  auto* out = static_cast<char*>(buffer);
  std::size_t total = 0;
  while (total < n) {
    OVERLAPPED ov = At(offset + total);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - total, kMaxChunk));
    DWORD done = 0;
    if (!ReadFile(handle_.Get(), out + total, chunk, &done, &ov)) {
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
  if (detail::ShouldFail(FileOperation::Write, path_)) {
    // Whatever the partial write reports, the injected error follows.
    OVERLAPPED ov = At(offset);
    DWORD done = 0;
    [[maybe_unused]] const BOOL torn =
        WriteFile(handle_.Get(), buffer,
                  static_cast<DWORD>(std::min(n, detail::kBytesBeforeWriteFault)), &done, &ov);
    throw InjectedFault(FileOperation::Write, "Cannot write", path_);
  }
  const auto* in = static_cast<const char*>(buffer);
  std::size_t total = 0;
  while (total < n) {
    OVERLAPPED ov = At(offset + total);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - total, kMaxChunk));
    DWORD done = 0;
    if (!WriteFile(handle_.Get(), in + total, chunk, &done, &ov))
      ThrowFileError("Cannot write", path_);
    if (done == 0) throw ErrorFrom(ERROR_DISK_FULL, "Cannot write", path_);
    total += done;
  }
}

void File::Flush() {
  CheckFault(FileOperation::Flush, "Cannot write", path_);
  if (!FlushFileBuffers(handle_.Get())) ThrowFileError("Cannot write", path_);
}

void File::Close() {
  if (!handle_) return;
  UniqueFileHandle h(handle_.Release());
  if (detail::ShouldFail(FileOperation::Close, path_))
    throw InjectedFault(FileOperation::Close, "Cannot close", path_);  // h closes unchecked
  if (const DWORD code = CloseChecked(h); code != 0) throw ErrorFrom(code, "Cannot close", path_);
}

bool ReadWholeFile(const std::string& path, std::string& contents, std::uint64_t limit) {
  if (detail::HasZeroByte(path))
    throw detail::ZeroByteInName("Cannot open", path, ERROR_INVALID_NAME);
  const std::wstring wide = WidePath(path);
  UniqueFileHandle h(CreateFileW(wide.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
    throw OpenFailure(code, "Cannot open", path, wide);
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.Get(), &size)) ThrowFileError("Cannot read", path);
  if (static_cast<std::uint64_t>(size.QuadPart) > limit) throw detail::TooLarge(path, limit);
  std::string data;
  data.reserve(static_cast<std::size_t>(size.QuadPart));
  char block[64 * 1024];
  for (;;) {
    DWORD done = 0;
    if (!ReadFile(h.Get(), block, static_cast<DWORD>(sizeof block), &done, nullptr))
      ThrowFileError("Cannot read", path);
    if (done == 0) break;
    // The file may have grown since it was measured.
    if (data.size() + done > limit) throw detail::TooLarge(path, limit);
    data.append(block, done);
  }
  contents = std::move(data);
  return true;
}

void WriteFileAtomically(const std::string& path, std::string_view contents) {
  if (detail::HasZeroByte(path))
    throw detail::ZeroByteInName("Cannot write", path, ERROR_INVALID_NAME);
  const std::wstring target = WidePath(path);

  // Refuse wherever a direct write would be refused (read-only attribute, denied ACL, a folder,
  // a file held open without write sharing beyond a brief wait), before anything is created.
  // A probe that fails for any reason but "not there" is an error: the file is not taken for a
  // new one.
  CheckFault(FileOperation::Probe, "Cannot write", path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists) {
    const DWORD code = GetLastError();
    if (KindOf(code) != FileError::Kind::NotFound) throw ErrorFrom(code, "Cannot write", path);
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw detail::NotAFile("Cannot write", path, true, ERROR_ACCESS_DENIED);
  } else {
    // Delete access too, which the replace needs: a holder that does not share delete shows
    // here, before anything is created (Wine's replace leaves a file behind at each refusal).
    const DWORD code = WaitingOutBriefHolders([&]() -> DWORD {
      UniqueFileHandle probe(CreateFileW(target.c_str(), GENERIC_WRITE | DELETE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      return probe ? 0 : GetLastError();
    });
    if (code != 0) throw ErrorFrom(code, "Cannot write", path);
  }

  // The new file carries the old one's attributes from the start: Windows' replace keeps them
  // anyway, Wine's gives the file those of the new one.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD newAttributes =
      exists && (attributes & kKept) != 0 ? attributes & kKept : FILE_ATTRIBUTE_NORMAL;

  // A name already taken (a leftover of a run that was killed, another writer) is skipped.
  static std::atomic<unsigned> counter{0};
  std::wstring temp;
  UniqueFileHandle h;
  for (int attempt = 0; !h; ++attempt) {
    temp = target + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter++);
    h = UniqueFileHandle(
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, newAttributes, nullptr));
    if (h) break;
    const DWORD code = GetLastError();
    const bool taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ||
                       GetFileAttributesW(temp.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!taken || attempt == 1000) throw ErrorFrom(code, "Cannot write", path);
  }

  auto fail = [&](DWORD code) -> FileError {
    h.Reset();  // unchecked: the temporary file is removed anyway
    // Unchecked: a temporary file that stays behind is skipped by later writes.
    DeleteFileW(temp.c_str());
    return ErrorFrom(code, "Cannot write", path);
  };
  auto fault = [&](FileOperation operation) {
    if (detail::ShouldFail(operation, path)) {
      const FileError injected = InjectedFault(operation, "Cannot write", path);
      throw fail(static_cast<DWORD>(injected.code()));
    }
  };
  fault(FileOperation::Write);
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
  fault(FileOperation::Flush);
  if (!FlushFileBuffers(h.Get())) throw fail(GetLastError());
  fault(FileOperation::Close);
  if (const DWORD code = CloseChecked(h); code != 0) throw fail(code);

  if (!exists) {
    // Nothing to keep: a rename creates the file.
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
      throw fail(GetLastError());
    return;
  }
  // The replace keeps the file's identity (ACL, streams, creation time, attributes).
  const DWORD code = WaitingOutBriefHolders([&]() -> DWORD {
    return ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                        nullptr, nullptr)
               ? 0
               : GetLastError();
  });
  if (code == 0) return;
  if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    // Nothing stands at the path any more (the old file is gone, or moved aside under a name the
    // system does not tell), and the new content is still under its temporary name: move it into
    // place, or keep it there, where it is the only copy.
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return;
    const DWORD moveCode = GetLastError();
    throw FileError(KindOf(moveCode), static_cast<long>(moveCode), path,
                    detail::DescribeFailure("Cannot write", path,
                                            win32::SystemErrorText(moveCode) +
                                                "; the new content is in \"" + Narrow(temp) + "\"",
                                            static_cast<long>(moveCode)));
  }
  throw fail(code);
}

}  // namespace os
