// Game files and the program's own files on Windows: wide calls only, UTF-8 at the boundary.
#include <algorithm>
#include <utility>
#include <vector>

#include "os/FileErrors.h"
#include "os/NativeFile.h"
#include "os/Os.h"
#include "os/Paths.h"
#include "os/RewriteSteps.h"
#include "os/SystemErrors.h"
#include "os/TestSeams.h"
#include "os/WaitOut.h"
#include "os/Win32.h"
#include "os/gameview/FirstWriteCopy.h"
#include "os/gameview/GameView.h"

namespace os {

namespace {

using detail::ErrorFrom;
using detail::SystemPath;
using detail::ThrowLastError;
using win32::Narrow;
using win32::UniqueFileHandle;

// The error of a CreateFileW that failed with code: a folder refuses an open as a file with
// "access denied", which is told as what it is.
FileError OpenFailure(DWORD code, const std::string& what, const std::string& path) {
  if (code == ERROR_ACCESS_DENIED) {
    const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return detail::NotAFile(what, path, true, static_cast<long>(code));
  }
  return ErrorFrom(static_cast<long>(code), what, path);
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

// Opens an existing file with access, sharing read only: others may read it, nobody else may
// write it while it is open. A holder that lets go at once (a scanner after the game saved) is
// waited out. Returns ERROR_SUCCESS or the error.
DWORD OpenHeld(const std::string& path, DWORD access, UniqueFileHandle& h) {
  const std::wstring wide = SystemPath(path);
  return detail::WaitingOutHolders([&]() -> DWORD {
    h = UniqueFileHandle(CreateFileW(wide.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    return h ? ERROR_SUCCESS : GetLastError();
  });
}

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

PathKind ProbeFile(const std::string& given) {
  if (detail::HasZeroByte(given)) return PathKind::Absent;
  const std::string path = detail::AsTheGameSeesIt(given).used;
  detail::CheckFault(FileOperation::Probe, "Cannot look for", path);
  const std::wstring wide = SystemPath(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const auto code = static_cast<long>(GetLastError());
    if (detail::KindOf(code) == FileError::Kind::NotFound) return PathKind::Absent;
    throw ErrorFrom(code, "Cannot look for", path);
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link: what counts is what it points to.
    UniqueFileHandle target(
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!target) {
      const auto code = static_cast<long>(GetLastError());
      if (detail::KindOf(code) == FileError::Kind::NotFound) return PathKind::Absent;  // dangling
      throw ErrorFrom(code, "Cannot look for", path);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(target.Get(), &info)) ThrowLastError("Cannot look for", path);
    attributes = info.dwFileAttributes;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Folder;
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? PathKind::Other : PathKind::File;
}

File File::OpenExistingReadWrite(const std::string& given) {
  const detail::CallBound bound;
  if (detail::HasZeroByte(given))
    throw detail::ZeroByteInName("Cannot open", given, ERROR_INVALID_NAME);
  const detail::GameFile game = detail::AsTheGameSeesIt(given);
  detail::RefuseWhereTheFilesSayOtherwise(given, game);
  const std::string& path = game.used;
  UniqueFileHandle h;
  File file;
  DWORD code = OpenHeld(path, GENERIC_READ | GENERIC_WRITE, h);
  if (code == ERROR_ACCESS_DENIED && game.copy && path != *game.copy &&
      detail::CopiedAtFirstWrite(path)) {
    // Until its first write the game reads the original, which no other program may open for
    // writing meanwhile.
    code = OpenHeld(path, GENERIC_READ, h);
    if (code == ERROR_SUCCESS) file.copyAtFirstWrite_ = *game.copy;
  }
  if (code != ERROR_SUCCESS) throw OpenFailure(code, "Cannot open", path);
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
  if (!GetFileSizeEx(handle_.Get(), &size)) ThrowLastError("Cannot read the size of", path_);
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t File::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const {
  detail::CheckFault(FileOperation::Read, "Cannot read", path_);
  auto* out = static_cast<char*>(buffer);
  std::size_t total = 0;
  while (total < n) {
    OVERLAPPED ov = At(offset + total);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - total, kMaxChunk));
    DWORD done = 0;
    if (!ReadFile(handle_.Get(), out + total, chunk, &done, &ov)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      throw ErrorFrom(static_cast<long>(code), "Cannot read", path_);
    }
    if (done == 0) break;
    total += done;
  }
  return total;
}

void File::WriteAt(std::uint64_t offset, const void* buffer, std::size_t n) {
  const detail::CallBound bound;
  if (CopyPending()) {
    // The copy's handle takes the original's place; the original was only read, so its close has
    // nothing to report.
    handle_.Reset(detail::CopyAtFirstWrite(handle_.Get(), path_, copyAtFirstWrite_).Release());
    path_ = std::exchange(copyAtFirstWrite_, std::string());
  }
  if (detail::ShouldFail(FileOperation::Write, path_)) {
    // Whatever the partial write reports, the injected error follows.
    OVERLAPPED ov = At(offset);
    DWORD done = 0;
    [[maybe_unused]] const BOOL torn = WriteFile(
        handle_.Get(), buffer, static_cast<DWORD>(detail::BytesBeforeWriteFault(n)), &done, &ov);
    throw detail::InjectedFault(FileOperation::Write, "Cannot write", path_);
  }
  const auto* in = static_cast<const char*>(buffer);
  std::size_t total = 0;
  while (total < n) {
    OVERLAPPED ov = At(offset + total);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - total, kMaxChunk));
    DWORD done = 0;
    if (!WriteFile(handle_.Get(), in + total, chunk, &done, &ov))
      ThrowLastError("Cannot write", path_);
    if (done == 0) throw ErrorFrom(ERROR_DISK_FULL, "Cannot write", path_);
    total += done;
  }
}

void File::Flush() {
  detail::CheckFault(FileOperation::Flush, "Cannot write", path_);
  // An original held for reading only has had nothing written through this handle.
  if (CopyPending()) return;
  if (!FlushToDevice(handle_.Get())) ThrowLastError("Cannot write", path_);
}

bool ReadWholeFile(const std::string& path, std::string& contents, std::uint64_t limit) {
  const detail::CallBound bound;
  if (detail::HasZeroByte(path))
    throw detail::ZeroByteInName("Cannot open", path, ERROR_INVALID_NAME);
  const std::wstring wide = SystemPath(path);
  UniqueFileHandle h;
  auto open = [&]() -> DWORD {
    h = UniqueFileHandle(CreateFileW(wide.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return h ? ERROR_SUCCESS : GetLastError();
  };
  DWORD code = detail::WaitingOutHolders(open);
  if (code == ERROR_FILE_NOT_FOUND && detail::PutBackInterruptedRewrite(path))
    code = detail::WaitingOutHolders(open);
  if (code != ERROR_SUCCESS) {
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
    throw OpenFailure(code, "Cannot open", path);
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

namespace detail {

void WriteAllOf(NativeFile file, std::string_view data, const std::string& shown) {
  CheckFault(FileOperation::Write, "Cannot write", shown);
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), kMaxChunk));
    DWORD done = 0;
    if (!WriteFile(file, data.data(), chunk, &done, nullptr)) ThrowLastError("Cannot write", shown);
    if (done == 0) throw ErrorFrom(ERROR_DISK_FULL, "Cannot write", shown);
    data.remove_prefix(done);
  }
}

void FlushToDisk(NativeFile file, const std::string& shown) {
  CheckFault(FileOperation::Flush, "Cannot write", shown);
  if (!FlushToDevice(file)) ThrowLastError("Cannot write", shown);
}

void CloseReporting(UniqueNativeFile& file, const char* what, const std::string& shown) {
  CheckFault(FileOperation::Close, what, shown);  // the owner closes it unchecked
  if (!CloseHandle(file.Release())) ThrowLastError(what, shown);
}

std::optional<WriteTime> WriteTimeAt(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, &data))
    return std::nullopt;
  SYSTEMTIME utc{}, local{};
  if (!FileTimeToSystemTime(&data.ftLastWriteTime, &utc)) return std::nullopt;
  // Converts with the daylight-saving rule of the file's own date.
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return std::nullopt;
  WriteTime t;
  t.order = (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
            data.ftLastWriteTime.dwLowDateTime;
  t.local = {local.wYear,   local.wMonth,  local.wDay,      local.wHour,
             local.wMinute, local.wSecond, local.wDayOfWeek};
  return t;
}

bool IsFileAt(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace detail

}  // namespace os
