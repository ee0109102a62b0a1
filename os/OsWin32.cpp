// The OS layer on Windows: wide calls only, UTF-8 at the boundary.
#include <algorithm>
#include <atomic>
#include <chrono>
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

// The path as every call of this file hands it to the system (detail::FullLongPath).
std::wstring WidePath(const std::string& path) { return Wide(detail::FullLongPath(path)); }

// The "\\?\" form of a full path: a drive path, or a network path ("\\?\UNC\server\share...").
// Anything else (a device: "\\.\NUL") has none and stays as it is.
std::wstring LiteralForm(const std::wstring& full) {
  if (full.size() >= 3 && std::iswalpha(full[0]) && full[1] == L':' && full[2] == L'\\')
    return L"\\\\?\\" + full;
  if (StartsWith(full, L"\\\\") && !StartsWith(full, L"\\\\.\\") && !StartsWith(full, L"\\\\?\\"))
    return L"\\\\?\\UNC\\" + full.substr(2);
  return full;
}

// The literal form of full with the short (8.3) names in the longest part of it that exists given
// as the long ones; the rest cannot have short names. A part shorter than MAX_PATH is looked up
// as it is: Wine's GetLongPathNameW hands a "\\?\" path back unconverted (measured, Wine 8).
std::wstring WithLongNames(const std::wstring& full) {
  const std::wstring literal = LiteralForm(full);
  const std::size_t prefix = literal.size() - full.size();  // the literal form's extra letters
  // Down to the first name below the drive ("C:\x") or the server: those above have no short name.
  for (std::size_t end = literal.size(); end != std::wstring::npos && end > prefix + 2;
       end = literal.find_last_of(L'\\', end - 1)) {
    const bool plain = end - prefix < MAX_PATH;
    const std::wstring asked = plain ? full.substr(0, end - prefix) : literal.substr(0, end);
    const DWORD length = GetLongPathNameW(asked.c_str(), nullptr, 0);
    if (length == 0) continue;  // this part does not exist: try the folder above
    std::wstring found(length, L'\0');
    const DWORD got = GetLongPathNameW(asked.c_str(), found.data(), length);
    if (got == 0 || got >= length) continue;
    found.resize(got);
    return (plain ? LiteralForm(found) : found) + literal.substr(end);
  }
  return literal;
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
DWORD InjectedCode(FileOperation operation) {
  switch (operation) {
    case FileOperation::Write:
      return static_cast<DWORD>(detail::FaultCodeOr(ERROR_DISK_FULL));
    case FileOperation::Probe:
      return static_cast<DWORD>(detail::FaultCodeOr(ERROR_NETNAME_DELETED));
    case FileOperation::Read:
      return static_cast<DWORD>(detail::FaultCodeOr(ERROR_READ_FAULT));
    default:
      return static_cast<DWORD>(detail::FaultCodeOr(ERROR_WRITE_FAULT));
  }
}

FileError InjectedFault(FileOperation operation, const std::string& what, const std::string& path) {
  return ErrorFrom(InjectedCode(operation), what, path);
}

void CheckFault(FileOperation operation, const std::string& what, const std::string& path) {
  if (detail::ShouldFail(operation, path)) throw InjectedFault(operation, what, path);
}

// A holder in the way of a read, a write or a replace (os/OsInternal.h) shows as a sharing or lock
// violation, or as a replace that cannot move the old file away; alsoHeld is one more code that
// means "held" for this call.
template <class Attempt>
DWORD WaitingOutBriefHolders(Attempt attempt, DWORD alsoHeld = ERROR_SUCCESS) {
  return detail::WaitingOutHolders(attempt, [alsoHeld](DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
           code == ERROR_UNABLE_TO_REMOVE_REPLACED || (code != ERROR_SUCCESS && code == alsoHeld);
  });
}

// FlushFileBuffers, counted for the test seam SystemFlushesSoFar.
BOOL FlushToDevice(HANDLE file) {
  detail::CountSystemFlush(false);
  return FlushFileBuffers(file);
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

constexpr DWORD kMaxChunk = 1u << 30;

// The full name of the open file, links followed, in the "\\?\" form; empty when the system
// cannot tell it (GetLastError says why).
std::wstring FinalPath(HANDLE file) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      return name;
    }
    name.resize(n);  // too short: n counts the terminator here
  }
}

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

PathKind ProbeFile(const std::string& given) {
  if (detail::HasZeroByte(given)) return PathKind::Absent;
  const std::string path = detail::AsTheGameSeesIt(given).used;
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

std::optional<LocalDateTime> LastWriteTime(const std::string& given) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (detail::HasZeroByte(given) || detail::ShouldFail(FileOperation::Read, given) ||
      !GetFileAttributesExW(WidePath(detail::AsTheGameSeesIt(given).used).c_str(),
                            GetFileExInfoStandard, &data))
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

namespace {

// Opens an existing file with access, sharing read only: others may read it, nobody else may
// write it while it is open. A holder that lets go at once (a scanner after the game saved) is
// waited out. Returns ERROR_SUCCESS or the error.
DWORD OpenHeld(const std::wstring& wide, DWORD access, UniqueFileHandle& h) {
  return WaitingOutBriefHolders([&]() -> DWORD {
    h = UniqueFileHandle(CreateFileW(wide.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    return h ? ERROR_SUCCESS : GetLastError();
  });
}

// Does for the game what the system does at its first write of an original that it may open but
// not write: copies the original, which the caller holds, to copy, with every folder on the way
// and the original's attributes (CopyFileW takes them with the content), complete (written and
// flushed under a temporary name beside it) before it takes its name. A scanner or an indexer
// opens a new file the moment it is closed: each step waits out such a holder. A copy that
// appeared meanwhile (the game saved) is not replaced: that is Kind::Changed, naming it. Every
// failure names copy and leaves no temporary file.
void CopyIntoVirtualStore(const std::string& original, const std::string& copy) {
  auto failure = [&](DWORD code) {
    return FileError(
        KindOf(code), static_cast<long>(code), copy,
        detail::DescribeFailure("Cannot copy \"" + original + "\" to", copy,
                                win32::SystemErrorText(code), static_cast<long>(code)));
  };
  // Every folder on the way, as the system creates them for the game.
  for (std::size_t slash = copy.find('\\', 3); slash != std::string::npos;
       slash = copy.find('\\', slash + 1)) {
    if (!CreateDirectoryW(WidePath(copy.substr(0, slash)).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      throw failure(GetLastError());
  }
  static std::atomic<unsigned> counter{0};
  const std::string temp =
      copy + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
  const std::wstring from = WidePath(original), part = WidePath(temp), to = WidePath(copy);
  DWORD code = ERROR_SUCCESS;
  // Asks the fault hook with the copy's path, then makes the attempt, a holder waited out.
  auto step = [&](FileOperation operation, auto attempt) {
    if (code != ERROR_SUCCESS) return;
    code = detail::ShouldFail(operation, copy) ? InjectedCode(operation)
                                               : WaitingOutBriefHolders(attempt);
  };
  step(FileOperation::Write, [&]() -> DWORD {
    return CopyFileW(from.c_str(), part.c_str(), TRUE) ? ERROR_SUCCESS : GetLastError();
  });
  UniqueFileHandle written;
  step(FileOperation::Flush, [&]() -> DWORD {
    written = UniqueFileHandle(CreateFileW(part.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return written ? ERROR_SUCCESS : GetLastError();
  });
  if (code == ERROR_SUCCESS)
    code = WaitingOutBriefHolders(
        [&]() -> DWORD { return FlushToDevice(written.Get()) ? ERROR_SUCCESS : GetLastError(); });
  if (code == ERROR_SUCCESS && !CloseHandle(written.Release())) code = GetLastError();
  // Without MOVEFILE_REPLACE_EXISTING: a copy that the game made meanwhile stays as it is.
  step(FileOperation::Rename, [&]() -> DWORD {
    return MoveFileExW(part.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) ? ERROR_SUCCESS
                                                                         : GetLastError();
  });
  if (code == ERROR_SUCCESS) return;
  written.Reset();
  DeleteFileW(part.c_str());  // unchecked: the temporary name is ours, and a leftover harms nothing
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
    throw FileError(
        FileError::Kind::Changed, static_cast<long>(code), copy,
        detail::DescribeFailure("Cannot write", copy,
                                "the game made this copy of \"" + original +
                                    "\" after it was opened here, so nothing was written",
                                static_cast<long>(code)));
  throw failure(code);
}

// The game's first write to an original that it holds for reading only: the system copies the
// original into the VirtualStore while the game's handle still holds it, and from then on that
// handle reads and writes the copy.
void MoveToTheCopy(std::string& path, detail::UniqueNativeFile& handle, std::string& copy) {
  CopyIntoVirtualStore(path, copy);
  const std::wstring wide = WidePath(copy);
  UniqueFileHandle h;
  const DWORD code = OpenHeld(wide, GENERIC_READ | GENERIC_WRITE, h);
  if (code != ERROR_SUCCESS) throw OpenFailure(code, "Cannot open", copy, wide);
  handle.Reset(h.Release());  // the original was only read: its close has nothing to report
  path = std::exchange(copy, std::string());
}

}  // namespace

File File::OpenExistingReadWrite(const std::string& given) {
  if (detail::HasZeroByte(given))
    throw detail::ZeroByteInName("Cannot open", given, ERROR_INVALID_NAME);
  const detail::GameFile game = detail::AsTheGameSeesIt(given);
  const std::string& path = game.used;
  const std::wstring wide = WidePath(path);
  UniqueFileHandle h;
  File file;
  DWORD code = OpenHeld(wide, GENERIC_READ | GENERIC_WRITE, h);
  if (code == ERROR_ACCESS_DENIED && game.copy && path != *game.copy) {
    // The system lets the game open such an original for writing and copies it only when the game
    // first writes ("delayed virtualization"): until then the game reads the original, which no
    // other program may open for writing. A read-only file stays refused, as for the game.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0) {
      code = OpenHeld(wide, GENERIC_READ, h);
      if (code == ERROR_SUCCESS) file.copyAtFirstWrite_ = *game.copy;
    }
  }
  if (code != ERROR_SUCCESS) throw OpenFailure(code, "Cannot open", path, wide);
  // A device ("NUL", "COM1", a pipe) has no size that ends it.
  if (GetFileType(h.Get()) != FILE_TYPE_DISK)
    throw detail::NotAFile("Cannot open", path, false, ERROR_INVALID_FUNCTION);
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
  if (!copyAtFirstWrite_.empty()) MoveToTheCopy(path_, handle_, copyAtFirstWrite_);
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
  // An original held for reading only has had nothing written through this handle.
  if (!copyAtFirstWrite_.empty()) return;
  if (!FlushToDevice(handle_.Get())) ThrowFileError("Cannot write", path_);
}

bool ReadWholeFile(const std::string& path, std::string& contents, std::uint64_t limit) {
  if (detail::HasZeroByte(path))
    throw detail::ZeroByteInName("Cannot open", path, ERROR_INVALID_NAME);
  const std::wstring wide = WidePath(path);
  UniqueFileHandle h;
  auto open = [&]() -> DWORD {
    h = UniqueFileHandle(CreateFileW(wide.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return h ? ERROR_SUCCESS : GetLastError();
  };
  DWORD code = WaitingOutBriefHolders(open);
  if (code == ERROR_FILE_NOT_FOUND && detail::PutBackInterruptedRewrite(path))
    code = WaitingOutBriefHolders(open);
  if (code != ERROR_SUCCESS) {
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

namespace detail {

std::string FullLongPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  // The system takes these as they are; so does every call here.
  if (StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return path;
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return path;
  full.resize(written);
  // An 8.3 name ("PROGRA~2") is the long one on the disk; only such a name carries a "~", so
  // other paths need not be looked up name by name.
  return Narrow(full.find(L'~') == std::wstring::npos ? LiteralForm(full) : WithLongNames(full));
}

RewriteTarget PlaceOf(const std::string& shown) {
  const auto slash = shown.find_last_of("\\/");
  RewriteTarget place;
  place.folder = slash == std::string::npos ? ".\\" : shown.substr(0, slash + 1);
  place.name = slash == std::string::npos ? shown : shown.substr(slash + 1);
  return place;
}

RewriteTarget ResolveForRewrite(const std::string& shown) {
  if (HasZeroByte(shown)) throw ZeroByteInName("Cannot write", shown, ERROR_INVALID_NAME);
  CheckFault(FileOperation::Probe, "Cannot write", shown);
  std::wstring final = WidePath(shown);
  DWORD attributes = GetFileAttributesW(final.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (KindOf(code) != FileError::Kind::NotFound) throw ErrorFrom(code, "Cannot write", shown);
  } else {
    // The file the path finally names is the one replaced, beside which the new one is written;
    // a link at the path stays as it is. Asked of every file, not only of those that show as a
    // link: Wine shows a symbolic link of the Unix file system as the file it names, and tells
    // its final name only through the handle.
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    UniqueFileHandle named(CreateFileW(
        final.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (named) {
      BY_HANDLE_FILE_INFORMATION info{};
      if (!GetFileInformationByHandle(named.Get(), &info)) ThrowFileError("Cannot write", shown);
      attributes = info.dwFileAttributes;
      const std::wstring resolved = FinalPath(named.Get());
      if (!resolved.empty())
        final = resolved;
      else if (link)
        ThrowFileError("Cannot write", shown);
      // A file system that cannot tell the name (some network redirectors) has the file at the
      // path given, unless it is a link.
    } else if (link) {
      const DWORD code = GetLastError();
      if (KindOf(code) == FileError::Kind::NotFound)
        throw DanglingLink("Cannot write", shown, code);
      throw ErrorFrom(code, "Cannot write", shown);
    }
    // A file that cannot be opened even to read its attributes is refused by the probe below.
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    throw NotAFile("Cannot write", shown, true, ERROR_ACCESS_DENIED);

  RewriteTarget target;
  const auto slash = final.find_last_of(L"\\/");
  target.folder = Narrow(slash == std::wstring::npos ? L".\\" : final.substr(0, slash + 1));
  target.name = Narrow(slash == std::wstring::npos ? final : final.substr(slash + 1));
  target.exists = attributes != INVALID_FILE_ATTRIBUTES;
  target.keep = FILE_ATTRIBUTE_NORMAL;
  if (!target.exists) return target;

  // Refuse wherever a direct write would be refused (read-only attribute, denied ACL, a file
  // held open without write sharing beyond a brief wait). Delete access too, which the replace
  // needs: a holder that does not share delete shows here, before anything is created.
  const DWORD code = WaitingOutBriefHolders([&]() -> DWORD {
    UniqueFileHandle probe(CreateFileW(final.c_str(), GENERIC_WRITE | DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return probe ? ERROR_SUCCESS : GetLastError();
  });
  if (code != ERROR_SUCCESS) throw ErrorFrom(code, "Cannot write", shown);
  // The new file carries the old one's attributes from the start: Windows' replace keeps them
  // anyway, a rename (and Wine's replace) gives the file those of the new one.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if ((attributes & kKept) != 0) target.keep = attributes & kKept;
  return target;
}

UniqueNativeFile CreateNewFile(const std::string& path, const RewriteTarget& target,
                               const std::string& shown) {
  const std::wstring wide = WidePath(path);
  UniqueNativeFile h(
      CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, target.keep, nullptr));
  if (h) return h;
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ||
      GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
    return h;
  throw ErrorFrom(code, "Cannot write", shown);
}

void WriteAllOf(NativeFile file, std::string_view data, const std::string& shown) {
  CheckFault(FileOperation::Write, "Cannot write", shown);
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), kMaxChunk));
    DWORD done = 0;
    if (!WriteFile(file, data.data(), chunk, &done, nullptr)) ThrowFileError("Cannot write", shown);
    if (done == 0) throw ErrorFrom(ERROR_DISK_FULL, "Cannot write", shown);
    data.remove_prefix(done);
  }
}

void FlushToDisk(NativeFile file, const std::string& shown) {
  CheckFault(FileOperation::Flush, "Cannot write", shown);
  if (!FlushToDevice(file)) ThrowFileError("Cannot write", shown);
}

void CloseReporting(UniqueNativeFile& file, const char* what, const std::string& shown) {
  CheckFault(FileOperation::Close, what, shown);  // the owner closes it unchecked
  if (!CloseHandle(file.Release())) ThrowFileError(what, shown);
}

// The file was closed a moment ago: a scanner or an indexer may be reading it just now, and one
// that does not share delete stands in the way of its rename.
void RenameFile(const std::string& from, const std::string& to, const std::string& shown) {
  CheckFault(FileOperation::Rename, "Cannot write", shown);
  const std::wstring source = WidePath(from), destination = WidePath(to);
  const DWORD code = WaitingOutBriefHolders([&]() -> DWORD {
    return MoveFileExW(source.c_str(), destination.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? ERROR_SUCCESS
               : GetLastError();
  });
  if (code != ERROR_SUCCESS) throw ErrorFrom(code, "Cannot write", shown);
}

// Windows has no call that flushes a folder's names (FlushFileBuffers refuses a folder's
// handle). The renames of a rewrite are made with MOVEFILE_WRITE_THROUGH instead. Microsoft
// documents it as "does not return until the file is actually moved on the disk", and spells out
// the guarantee only for a move made as a copy and a delete (to another volume), whose copy is
// flushed before the call returns; for a rename within a volume it names no mechanism. It does
// not promise that a disk with a write cache has kept the change, and ReplaceFileW takes no such
// flag at all. What stands after a power cut is therefore the whole old text or the whole new
// one (the new file was flushed before any name changed, and NTFS logs a rename as one step),
// not necessarily the new one. The test of the flush calls counts what this program asks of the
// system, and in which order; it cannot show what a disk kept, and it sees nothing of a rename's
// write-through, which is a flag of the call and no call of its own.
void FlushFolder(const std::string&) {}

void MoveIntoPlace(const std::string& temp, const std::string& aside, const RewriteTarget& target,
                   const std::string& shown, bool& tempIsOnlyCopy) {
  tempIsOnlyCopy = false;
  const std::wstring from = WidePath(temp);
  const std::wstring to = WidePath(target.folder + target.name);
  auto injected = [&](FileOperation operation) -> DWORD {
    return ShouldFail(operation, shown) ? InjectedCode(operation) : ERROR_SUCCESS;
  };
  auto rename = [&](DWORD flags) -> DWORD {
    if (const DWORD code = injected(FileOperation::Replace); code != ERROR_SUCCESS) return code;
    return MoveFileExW(from.c_str(), to.c_str(), flags) ? ERROR_SUCCESS : GetLastError();
  };
  auto renameOver = [&] { return rename(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH); };
  // Keeps the old file's identity: ACL, streams, creation time, attributes.
  auto replace = [&]() -> DWORD {
    if (const DWORD code = injected(FileOperation::Replace); code != ERROR_SUCCESS) return code;
    return ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr)
               ? ERROR_SUCCESS
               : GetLastError();
  };
  // The new file's content is nowhere but in temp: it stays there for the next read to put back.
  auto keptInTemp = [&](DWORD code) {
    tempIsOnlyCopy = true;
    return FileError(
        KindOf(code), static_cast<long>(code), shown,
        DescribeFailure("Cannot write", shown,
                        win32::SystemErrorText(code) + "; the new content is in \"" + temp + "\"",
                        static_cast<long>(code)));
  };

  DWORD code = ERROR_NOT_SUPPORTED;
  if (!target.exists && win32::RunningUnderWine()) {
    // Under Wine a symbolic link of the Unix file system that names nothing is not there for any
    // call, and a rename without MOVEFILE_REPLACE_EXISTING takes its place (measured: the link
    // became a regular file). A hard link is never made over anything; the temporary name then
    // goes (unchecked: a leftover is swept by a later rewrite).
    code = injected(FileOperation::Replace);
    if (code == ERROR_SUCCESS)
      code = WaitingOutBriefHolders([&]() -> DWORD {
        return CreateHardLinkW(to.c_str(), from.c_str(), nullptr) ? ERROR_SUCCESS : GetLastError();
      });
    if (code == ERROR_SUCCESS) RemoveUnchecked(temp);
    if (code == ERROR_ALREADY_EXISTS && GetFileAttributesW(to.c_str()) == INVALID_FILE_ATTRIBUTES)
      throw DanglingLink("Cannot write", shown, static_cast<long>(code));
  }
  if (!target.exists) {
    // Nothing to keep: a rename creates the file (also where the file system has no hard links).
    if (code != ERROR_SUCCESS && code != ERROR_ALREADY_EXISTS)
      code = WaitingOutBriefHolders([&] { return rename(MOVEFILE_WRITE_THROUGH); });
  } else if (win32::RunningUnderWine()) {
    // Wine's rename is one rename(2), and there is no ACL or stream that it would lose (the
    // attributes the new file has already). Wine refuses it with "access denied" while any other
    // handle is open on the file, whatever that handle shares.
    code = WaitingOutBriefHolders(renameOver, ERROR_ACCESS_DENIED);
    if (code == ERROR_ACCESS_DENIED) {
      // Held for longer, by a program that shares delete (the probe showed that much). Wine's
      // ReplaceFileW is not atomic: it moves the old file aside and deletes it before it moves
      // the new one in, and a process killed between those steps left no file at the path
      // (measured: 18 of 76 kills during a 6 MB rewrite; 2 of 76 beside a holder). The same two
      // moves are made here with the new file under its complete name, so that the next read
      // puts it in place after such a kill; then the old file goes (unchecked: a leftover of
      // this naming is swept by a later rewrite).
      const std::wstring old = WidePath(aside);
      code = injected(FileOperation::Rename);
      if (code == ERROR_SUCCESS)
        code = WaitingOutBriefHolders([&]() -> DWORD {
          return MoveFileExW(to.c_str(), old.c_str(), MOVEFILE_WRITE_THROUGH) ? ERROR_SUCCESS
                                                                              : GetLastError();
        });
      if (code == ERROR_SUCCESS) {
        code = rename(MOVEFILE_WRITE_THROUGH);
        if (code != ERROR_SUCCESS) {
          // The old file back where it was, or else the new one is the only copy.
          if (WaitingOutBriefHolders([&]() -> DWORD {
                return MoveFileExW(old.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)
                           ? ERROR_SUCCESS
                           : GetLastError();
              }) != ERROR_SUCCESS)
            throw keptInTemp(code);
        } else {
          RemoveUnchecked(aside);
        }
      }
    }
  } else {
    code = WaitingOutBriefHolders(replace);
    // The probe showed write and delete access, so these are refusals of what ReplaceFileW asks
    // beyond a rename (WRITE_DAC on a share with "Change" permission, a file system without the
    // calls it makes), not of a holder: a rename still puts the new content in place.
    if (code == ERROR_ACCESS_DENIED || code == ERROR_NOT_SUPPORTED ||
        code == ERROR_INVALID_PARAMETER || code == ERROR_INVALID_FUNCTION)
      code = WaitingOutBriefHolders(renameOver);
  }
  if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    // Nothing stands at the path any more (the old file is gone, or moved aside under a name the
    // system does not tell), and the new content is still under its temporary name: move it into
    // place, or keep it there, where it is the only copy. Should a file stand there after all,
    // the new content takes its place as any rewrite's does.
    code = WaitingOutBriefHolders(renameOver);
    if (code == ERROR_SUCCESS) return;
    throw keptInTemp(code);
  }
  if (code != ERROR_SUCCESS) throw ErrorFrom(code, "Cannot write", shown);
}

// A holder that does not share delete is waited out; what stays after that is swept by a later
// rewrite.
void RemoveUnchecked(const std::string& path) {
  const std::wstring wide = WidePath(path);
  WaitingOutBriefHolders(
      [&]() -> DWORD { return DeleteFileW(wide.c_str()) ? ERROR_SUCCESS : GetLastError(); });
}

std::vector<FolderEntry> FilesThatMayStartWith(const std::string& folder,
                                               const std::string& prefix) {
  std::vector<FolderEntry> found;
  WIN32_FIND_DATAW data{};
  const win32::UniqueFindHandle find(FindFirstFileExW(WidePath(folder + prefix + "*").c_str(),
                                                      FindExInfoBasic, &data, FindExSearchNameMatch,
                                                      nullptr, 0));
  if (!find) return found;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // A file time counts 100 ns steps.
  auto ticks = [](const FILETIME& t) {
    return (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  do {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    found.push_back({Narrow(data.cFileName),
                     std::chrono::microseconds((ticks(now) - ticks(data.ftLastWriteTime)) / 10)});
  } while (FindNextFileW(find.Get(), &data));
  return found;
}

unsigned long ThisProcessId() { return GetCurrentProcessId(); }

bool ProcessRunning(unsigned long id) {
  const win32::UniqueKernelHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id)));
  // Only "no such process" counts as gone; a process we may not look at runs.
  if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
  // A handle that some program still holds keeps an ended process's object alive.
  DWORD exitCode = 0;
  return !GetExitCodeProcess(process.Get(), &exitCode) || exitCode == STILL_ACTIVE;
}

}  // namespace detail

}  // namespace os
