// The OS layer on POSIX systems, so the program's logic and its tests run natively on Linux.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

#include "os/Os.h"
#include "os/OsInternal.h"

namespace os {

namespace {

std::string NativePath(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

FileError::Kind KindOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FileError::Kind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EWOULDBLOCK:
      return FileError::Kind::AccessDenied;
    default:
      return FileError::Kind::Other;
  }
}

FileError ErrorFrom(int error, const std::string& what, const std::string& path) {
  std::string message = std::strerror(error);
  if (error == EWOULDBLOCK) message = "the file is in use by another program (" + message + ")";
  return FileError(KindOf(error), error, path, detail::DescribeFailure(what, path, message, error));
}

[[noreturn]] void ThrowErrno(const std::string& what, const std::string& path) {
  throw ErrorFrom(errno, what, path);
}

FileError DiskFull(const std::string& what, const std::string& path) {
  return FileError(FileError::Kind::Other, ENOSPC, path,
                   detail::DescribeFailure(what, path, std::strerror(ENOSPC), ENOSPC));
}

// Closes a descriptor on every path out of a scope unless released.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  // Closes now and reports the error of close() itself, which can carry a delayed write error.
  int CloseChecked() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Writes everything; returns 0 or the errno of the failure.
int WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const std::size_t chunk = std::min<std::size_t>(n, 1u << 30);
    const ssize_t done = ::write(fd, data, chunk);
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (done == 0) return ENOSPC;
    data += done;
    n -= static_cast<std::size_t>(done);
  }
  return 0;
}

std::string FolderOf(const std::string& nativePath) {
  const auto slash = nativePath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return nativePath.substr(0, slash);
}

}  // namespace

std::string ExecutablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) ThrowErrno("Cannot find the program's own path", "/proc/self/exe");
    if (static_cast<std::size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(NativePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::optional<LocalDateTime> LastWriteTime(const std::string& path) {
  struct stat st {};
  if (::stat(NativePath(path).c_str(), &st) != 0) return std::nullopt;
  std::tm tm{};
  const std::time_t when = st.st_mtime;
  if (::localtime_r(&when, &tm) == nullptr) return std::nullopt;
  LocalDateTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.dayOfWeek = tm.tm_wday;
  return t;
}

std::string LongDateText(const LocalDateTime& t) {
  // Weekday and month names come from the process's current LC_TIME locale.
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_wday = t.dayOfWeek;
  char names[128];
  const std::size_t n = std::strftime(names, sizeof names, "%A, %B ", &tm);
  return std::string(names, n) + std::to_string(t.day) + ", " + std::to_string(t.year);
}

std::string TimeSeparator() { return ":"; }

File File::OpenExistingReadWrite(const std::string& path) {
  const std::string native = NativePath(path);
  int fd;
  do {
    fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) ThrowErrno("Cannot open", path);
  FdGuard guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) ThrowErrno("Cannot open", path);
  if (S_ISDIR(st.st_mode)) throw ErrorFrom(EISDIR, "Cannot open", path);
  // POSIX has no share modes; an exclusive lock keeps other cooperating writers out.
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) ThrowErrno("Cannot open", path);
  File file;
  file.path_ = path;
  file.fd_ = guard.Release();
  return file;
}

File::File(File&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() { Close(); }

std::uint64_t File::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) ThrowErrno("Cannot read the size of", path_);
  return static_cast<std::uint64_t>(st.st_size);
}

std::size_t File::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const {
  auto* out = static_cast<char*>(buffer);
  std::size_t total = 0;
  while (total < n) {
    const std::uint64_t at = offset + total;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
    const std::size_t chunk = std::min<std::size_t>(n - total, 1u << 30);
    const ssize_t done = ::pread(fd_, out + total, chunk, static_cast<off_t>(at));
    if (done < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("Cannot read", path_);
    }
    if (done == 0) break;
    total += static_cast<std::size_t>(done);
  }
  return total;
}

void File::WriteAt(std::uint64_t offset, const void* buffer, std::size_t n) {
  if (detail::ShouldFailWrite(path_)) throw DiskFull("Cannot write", path_);
  const auto* in = static_cast<const char*>(buffer);
  std::size_t total = 0;
  while (total < n) {
    const std::uint64_t at = offset + total;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
      throw ErrorFrom(EFBIG, "Cannot write", path_);
    const std::size_t chunk = std::min<std::size_t>(n - total, 1u << 30);
    const ssize_t done = ::pwrite(fd_, in + total, chunk, static_cast<off_t>(at));
    if (done < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("Cannot write", path_);
    }
    if (done == 0) throw ErrorFrom(ENOSPC, "Cannot write", path_);
    total += static_cast<std::size_t>(done);
  }
}

void File::Close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool File::IsOpen() const { return fd_ >= 0; }

bool ReadWholeFile(const std::string& path, std::string& contents, std::uint64_t limit) {
  int fd;
  do {
    fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    ThrowErrno("Cannot open", path);
  }
  FdGuard guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) ThrowErrno("Cannot read", path);
  if (static_cast<std::uint64_t>(st.st_size) > limit) throw detail::TooLarge(path, limit);
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char block[64 * 1024];
  for (;;) {
    const ssize_t done = ::read(fd, block, sizeof block);
    if (done < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("Cannot read", path);
    }
    if (done == 0) break;
    // The file may have grown since it was measured.
    if (data.size() + static_cast<std::size_t>(done) > limit) throw detail::TooLarge(path, limit);
    data.append(block, static_cast<std::size_t>(done));
  }
  contents = std::move(data);
  return true;
}

void ReplaceFile(const std::string& path, std::string_view contents) {
  const std::string native = NativePath(path);

  // Refuse wherever a direct write would be refused, before anything is created.
  mode_t mode = 0666;
  bool keepMode = false;
  struct stat st {};
  if (::stat(native.c_str(), &st) == 0) {
    const int probe = ::open(native.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (probe < 0) ThrowErrno("Cannot write", path);
    ::close(probe);
    mode = st.st_mode & 07777;
    keepMode = true;
  }

  static std::atomic<unsigned> counter{0};
  const std::string temp =
      native + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  int fd;
  do {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) ThrowErrno("Cannot write", path);

  FdGuard guard(fd);
  auto fail = [&](FileError error) -> FileError {
    if (guard.Get() >= 0) guard.CloseChecked();
    ::unlink(temp.c_str());
    return error;
  };
  if (keepMode && ::fchmod(fd, mode) != 0) throw fail(ErrorFrom(errno, "Cannot write", path));
  if (detail::ShouldFailWrite(path)) throw fail(DiskFull("Cannot write", path));
  if (const int e = WriteAll(fd, contents.data(), contents.size()); e != 0)
    throw fail(ErrorFrom(e, "Cannot write", path));
  if (::fsync(fd) != 0) throw fail(ErrorFrom(errno, "Cannot write", path));
  if (const int e = guard.CloseChecked(); e != 0) throw fail(ErrorFrom(e, "Cannot write", path));
  if (::rename(temp.c_str(), native.c_str()) != 0)
    throw fail(ErrorFrom(errno, "Cannot write", path));

  // Make the rename itself durable; a failure here leaves the new content in place.
  const int folder = ::open(FolderOf(native).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

}  // namespace os
