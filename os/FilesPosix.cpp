// Game files and the program's own files on POSIX, so the program's logic and its tests run
// natively on Linux.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

#include "os/FileErrors.h"
#include "os/NativeFile.h"
#include "os/Os.h"
#include "os/Paths.h"
#include "os/PosixFiles.h"
#include "os/RewriteSteps.h"
#include "os/SystemErrors.h"
#include "os/TestSeams.h"
#include "os/WaitOut.h"
#include "os/gameview/GameView.h"

namespace os {

namespace detail {

// A signal can interrupt open before it has opened anything, so only EINTR is tried again. Any
// other failure returns a negative descriptor with errno still set for the caller.
int OpenRetrying(const std::string& native, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(native.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The flush is counted before it is tried, so one that fails counts too.
int Fsync(int fd, bool folder) {
  CountSystemFlush(folder);
  return ::fsync(fd);
}

}  // namespace detail

namespace {

using detail::CheckFault;
using detail::ErrorFrom;
using detail::Fsync;
using detail::InjectedFault;
using detail::KindOf;
using detail::OpenRetrying;
using detail::SystemPath;
using detail::ThrowLastError;
using detail::UniqueFd;

// Opens path with access (O_RDONLY, O_RDWR) and takes its status into st. Not blocking, so that
// a pipe cannot stall the open, and never as a controlling terminal; anything but a regular
// file is refused with an error that says what it is. An open that fails gives an invalid
// descriptor, with errno telling why, for the caller to judge.
UniqueFd OpenRegularFile(const std::string& path, int access, const char* what, struct stat& st) {
  UniqueFd fd(OpenRetrying(SystemPath(path), access | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fd;
  // Asking the open descriptor, not the path, gives the type and size of the very file that was
  // opened, even if the name is replaced meanwhile.
  if (::fstat(fd.Get(), &st) != 0) ThrowLastError(what, path);
  if (!S_ISREG(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    // The open succeeded, so errno holds nothing useful and a code is chosen here. A folder gets
    // this far only with O_RDONLY; with O_RDWR the open itself fails.
    throw detail::NotAFile(what, path, folder, folder ? EISDIR : EINVAL);
  }
  return fd;
}

// Writes everything; returns 0 or the errno of the failure.
int WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // A call is asked for at most 1 GiB and may take less, so the loop advances by what was really
    // written: 2.5 GiB needs at least three calls.
    const std::size_t chunk = std::min<std::size_t>(n, 1u << 30);
    const ssize_t done = ::write(fd, data, chunk);
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this, a write that takes nothing and reports no error would loop forever.
    if (done == 0) return ENOSPC;
    data += done;
    n -= static_cast<std::size_t>(done);
  }
  return 0;
}

}  // namespace

std::string ExecutablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    // readlink adds no ending zero and does not say when it cut the text. A result that fills the
    // buffer may therefore be cut: 256 bytes in a buffer of 256 lead to another try with 512.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) ThrowLastError("Cannot find the program's own path", "/proc/self/exe");
    if (static_cast<std::size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

PathKind ProbeFile(const std::string& given) {
  if (detail::HasZeroByte(given)) return PathKind::Absent;
  const std::string path = detail::AsTheGameSeesIt(given).used;
  CheckFault(FileOperation::Probe, "Cannot look for", path);
  struct stat st {};
  if (::stat(SystemPath(path).c_str(), &st) != 0) {
    // Only an error that KindOf counts as not found means absent. Others are thrown, so that a
    // place that could not be examined is not taken for an empty one; FileExists turns that into
    // false.
    if (KindOf(errno) == FileError::Kind::NotFound) return PathKind::Absent;
    ThrowLastError("Cannot look for", path);
  }
  if (S_ISREG(st.st_mode)) return PathKind::File;
  return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::Other;
}

File File::OpenExistingReadWrite(const std::string& given) {
  const detail::CallBound bound;
  if (detail::HasZeroByte(given)) throw detail::ZeroByteInName("Cannot open", given, ENOENT);
  const detail::GameFile game = detail::AsTheGameSeesIt(given);
  detail::RefuseWhereTheFilesSayOtherwise(given, game);
  const std::string& path = game.used;
  struct stat st {};
  UniqueFd fd = OpenRegularFile(path, O_RDWR, "Cannot open", st);
  if (!fd) ThrowLastError("Cannot open", path);
  // POSIX has no share modes; an exclusive lock keeps other cooperating writers out. A holder
  // that lets go at once is waited out.
  const int locked = detail::WaitingOutHolders([&] {
    int result;
    do {
      // LOCK_NB makes a held lock fail at once, which leaves the waiting to WaitingOutHolders. The
      // lock belongs to the open file and goes when its descriptor is closed, so no unlock is
      // needed.
      result = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
  });
  if (locked != 0) throw ErrorFrom(locked, "Cannot open", path);
  File file;
  file.path_ = path;
  // Ownership moves only once the lock is held; until then fd still owns the descriptor when an
  // error is thrown.
  file.handle_.Reset(fd.Release());
  return file;
}

void detail::CloseUnchecked(NativeFile file) { ::close(file); }

std::uint64_t File::Size() const {
  struct stat st {};
  if (::fstat(handle_.Get(), &st) != 0) ThrowLastError("Cannot read the size of", path_);
  return static_cast<std::uint64_t>(st.st_size);
}

// Returns less than n only where the file ends: at offset 90 of a 100-byte file, a request for 20
// bytes returns 10. The caller must check the count. pread leaves the file position alone, so
// calls do not depend on each other.
std::size_t File::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const {
  CheckFault(FileOperation::Read, "Cannot read", path_);
  auto* out = static_cast<char*>(buffer);
  std::size_t total = 0;
  while (total < n) {
    const std::uint64_t at = offset + total;
    // An offset beyond off_t would turn negative in the cast. No file reaches that far, so a read
    // treats it as the end of the file, while WriteAt reports EFBIG.
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
    const std::size_t chunk = std::min<std::size_t>(n - total, 1u << 30);
    const ssize_t done = ::pread(handle_.Get(), out + total, chunk, static_cast<off_t>(at));
    if (done < 0) {
      if (errno == EINTR) continue;
      ThrowLastError("Cannot read", path_);
    }
    if (done == 0) break;
    total += static_cast<std::size_t>(done);
  }
  return total;
}

void File::WriteAt(std::uint64_t offset, const void* buffer, std::size_t n) {
  if (detail::ShouldFail(FileOperation::Write, path_)) {
    // Whatever the partial write reports, the injected error follows.
    [[maybe_unused]] const ssize_t torn = ::pwrite(
        handle_.Get(), buffer, detail::BytesBeforeWriteFault(n), static_cast<off_t>(offset));
    throw InjectedFault(FileOperation::Write, "Cannot write", path_);
  }
  const auto* in = static_cast<const char*>(buffer);
  std::size_t total = 0;
  while (total < n) {
    const std::uint64_t at = offset + total;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
      throw ErrorFrom(EFBIG, "Cannot write", path_);
    const std::size_t chunk = std::min<std::size_t>(n - total, 1u << 30);
    const ssize_t done = ::pwrite(handle_.Get(), in + total, chunk, static_cast<off_t>(at));
    if (done < 0) {
      if (errno == EINTR) continue;
      ThrowLastError("Cannot write", path_);
    }
    if (done == 0) throw ErrorFrom(ENOSPC, "Cannot write", path_);
    total += static_cast<std::size_t>(done);
  }
}

void File::Flush() {
  CheckFault(FileOperation::Flush, "Cannot write", path_);
  if (Fsync(handle_.Get(), false) != 0) ThrowLastError("Cannot write", path_);
}

// Returns false when there is no such file and throws on other failures. The contents change only
// on success, and a file of exactly limit bytes is accepted.
bool ReadWholeFile(const std::string& path, std::string& contents, std::uint64_t limit) {
  const detail::CallBound bound;
  if (detail::HasZeroByte(path)) throw detail::ZeroByteInName("Cannot open", path, ENOENT);
  struct stat st {};
  UniqueFd fd = OpenRegularFile(path, O_RDONLY, "Cannot read", st);
  // Only a missing name leads to the search for an interrupted rewrite. If one is put back, the
  // file is opened once more, and a failure of that open is judged below like the first.
  if (!fd && errno == ENOENT) {
    if (detail::PutBackInterruptedRewrite(path))
      fd = OpenRegularFile(path, O_RDONLY, "Cannot read", st);
    else
      errno = ENOENT;  // the look beside it may have set another
  }
  if (!fd) {
    // ENOTDIR means that a part of the path before the name is not a folder, so the file cannot
    // exist either.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    ThrowLastError("Cannot open", path);
  }
  // Checked before the reserve, so that an oversized file costs neither memory nor reading.
  if (static_cast<std::uint64_t>(st.st_size) > limit) throw detail::TooLarge(path, limit);
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char block[64 * 1024];
  for (;;) {
    // Reading goes on to the real end of the file; the measured size serves only for the first
    // check and the reserve.
    const ssize_t done = ::read(fd.Get(), block, sizeof block);
    if (done < 0) {
      if (errno == EINTR) continue;
      ThrowLastError("Cannot read", path);
    }
    if (done == 0) break;
    // The file may have grown since it was measured.
    if (data.size() + static_cast<std::size_t>(done) > limit) throw detail::TooLarge(path, limit);
    data.append(block, static_cast<std::size_t>(done));
  }
  contents = std::move(data);
  return true;
}

namespace detail {

void WriteAllOf(NativeFile file, std::string_view data, const std::string& shown) {
  CheckFault(FileOperation::Write, "Cannot write", shown);
  if (const int e = WriteAll(file, data.data(), data.size()); e != 0)
    throw ErrorFrom(e, "Cannot write", shown);
}

void FlushToDisk(NativeFile file, const std::string& shown) {
  CheckFault(FileOperation::Flush, "Cannot write", shown);
  if (Fsync(file, false) != 0) ThrowLastError("Cannot write", shown);
}

void CloseReporting(UniqueNativeFile& file, const char* what, const std::string& shown) {
  // An injected failure throws before Release, so the descriptor still has its owner.
  CheckFault(FileOperation::Close, what, shown);  // the owner closes it unchecked
  // Linux releases the descriptor also when close fails, so it is never closed twice.
  if (::close(file.Release()) != 0) ThrowLastError(what, shown);
}

// Any failure gives no time instead of an error. The order value counts nanoseconds since the
// epoch, so two writes within one second can still be told apart: 1 s and 5 ns give 1000000005.
std::optional<WriteTime> WriteTimeAt(const std::string& path) {
  struct stat st {};
  if (::stat(SystemPath(path).c_str(), &st) != 0) return std::nullopt;
  std::tm tm{};
  const std::time_t when = st.st_mtim.tv_sec;
  if (::localtime_r(&when, &tm) == nullptr) return std::nullopt;
  WriteTime t;
  t.order = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. Weekdays stay as
  // they are, with Sunday as 0.
  t.local = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min,         tm.tm_sec,     tm.tm_wday};
  return t;
}

// Follows links, and answers false on any failure. Unlike ProbeFile it takes the path as given,
// without the game's view of it or injected faults.
bool IsFileAt(const std::string& path) {
  struct stat st {};
  return ::stat(SystemPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace detail

}  // namespace os
