// The OS layer on POSIX systems, so the program's logic and its tests run natively on Linux.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

#include "os/Os.h"
#include "os/OsInternal.h"
#include "os/UniqueHandle.h"

namespace os {

namespace {

using UniqueFd = UniqueHandle<int, &::close, -1>;

std::string NativePath(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

FileError::Kind KindOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:  // like an invalid name on Windows: no file can have it
#ifdef ENOMEDIUM
    case ENOMEDIUM:  // a drive without its medium
#endif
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
  if (error == EISDIR) return detail::NotAFile(what, path, true, error);
  std::string message = std::strerror(error);
  if (error == EWOULDBLOCK) message = "the file is in use by another program (" + message + ")";
  return FileError(KindOf(error), error, path, detail::DescribeFailure(what, path, message, error));
}

[[noreturn]] void ThrowErrno(const std::string& what, const std::string& path) {
  throw ErrorFrom(errno, what, path);
}

// The errors that the fault hook stands for.
FileError InjectedFault(FileOperation operation, const std::string& what, const std::string& path) {
  return ErrorFrom(
      static_cast<int>(detail::FaultCodeOr(operation == FileOperation::Write ? ENOSPC : EIO)), what,
      path);
}

void CheckFault(FileOperation operation, const std::string& what, const std::string& path) {
  if (detail::ShouldFail(operation, path)) throw InjectedFault(operation, what, path);
}

int OpenRetrying(const std::string& native, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(native.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens path with access (O_RDONLY, O_RDWR) and takes its status into st. Not blocking, so that
// a pipe cannot stall the open, and never as a controlling terminal; anything but a regular
// file is refused with an error that says what it is. An open that fails gives an invalid
// descriptor, with errno telling why, for the caller to judge.
UniqueFd OpenRegularFile(const std::string& path, int access, const char* what, struct stat& st) {
  UniqueFd fd(OpenRetrying(NativePath(path), access | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fd;
  if (::fstat(fd.Get(), &st) != 0) ThrowErrno(what, path);
  if (!S_ISREG(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    throw detail::NotAFile(what, path, folder, folder ? EISDIR : EINVAL);
  }
  return fd;
}

// fsync, counted for the test seam SystemFlushesSoFar.
int Fsync(int fd, bool folder) {
  detail::CountSystemFlush(folder);
  return ::fsync(fd);
}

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

PathKind ProbeFile(const std::string& given) {
  if (detail::HasZeroByte(given)) return PathKind::Absent;
  const std::string path = detail::AsTheGameSeesIt(given).used;
  CheckFault(FileOperation::Probe, "Cannot look for", path);
  struct stat st {};
  if (::stat(NativePath(path).c_str(), &st) != 0) {
    if (KindOf(errno) == FileError::Kind::NotFound) return PathKind::Absent;
    ThrowErrno("Cannot look for", path);
  }
  if (S_ISREG(st.st_mode)) return PathKind::File;
  return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::Other;
}

std::optional<LocalDateTime> LastWriteTime(const std::string& given) {
  struct stat st {};
  if (detail::HasZeroByte(given) || detail::ShouldFail(FileOperation::Read, given) ||
      ::stat(NativePath(detail::AsTheGameSeesIt(given).used).c_str(), &st) != 0)
    return std::nullopt;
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

File File::OpenExistingReadWrite(const std::string& given) {
  if (detail::HasZeroByte(given)) throw detail::ZeroByteInName("Cannot open", given, ENOENT);
  const std::string path = detail::AsTheGameSeesIt(given).used;
  struct stat st {};
  UniqueFd fd = OpenRegularFile(path, O_RDWR, "Cannot open", st);
  if (!fd) ThrowErrno("Cannot open", path);
  // POSIX has no share modes; an exclusive lock keeps other cooperating writers out. A holder
  // that lets go at once is waited out.
  const int locked = detail::WaitingOutHolders(
      [&] {
        int result;
        do {
          result = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        return result == 0 ? 0 : errno;
      },
      [](int error) { return error == EWOULDBLOCK; });
  if (locked != 0) throw ErrorFrom(locked, "Cannot open", path);
  File file;
  file.path_ = path;
  file.handle_.Reset(fd.Release());
  return file;
}

void detail::CloseUnchecked(NativeFile file) { ::close(file); }

std::uint64_t File::Size() const {
  struct stat st {};
  if (::fstat(handle_.Get(), &st) != 0) ThrowErrno("Cannot read the size of", path_);
  return static_cast<std::uint64_t>(st.st_size);
}

std::size_t File::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const {
  CheckFault(FileOperation::Read, "Cannot read", path_);
  auto* out = static_cast<char*>(buffer);
  std::size_t total = 0;
  while (total < n) {
    const std::uint64_t at = offset + total;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
    const std::size_t chunk = std::min<std::size_t>(n - total, 1u << 30);
    const ssize_t done = ::pread(handle_.Get(), out + total, chunk, static_cast<off_t>(at));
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
  if (detail::ShouldFail(FileOperation::Write, path_)) {
    // Whatever the partial write reports, the injected error follows.
    [[maybe_unused]] const ssize_t torn =
        ::pwrite(handle_.Get(), buffer, std::min(n, detail::kBytesBeforeWriteFault),
                 static_cast<off_t>(offset));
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
      ThrowErrno("Cannot write", path_);
    }
    if (done == 0) throw ErrorFrom(ENOSPC, "Cannot write", path_);
    total += static_cast<std::size_t>(done);
  }
}

void File::Flush() {
  CheckFault(FileOperation::Flush, "Cannot write", path_);
  if (Fsync(handle_.Get(), false) != 0) ThrowErrno("Cannot write", path_);
}

bool ReadWholeFile(const std::string& path, std::string& contents, std::uint64_t limit) {
  if (detail::HasZeroByte(path)) throw detail::ZeroByteInName("Cannot open", path, ENOENT);
  struct stat st {};
  UniqueFd fd = OpenRegularFile(path, O_RDONLY, "Cannot read", st);
  if (!fd && errno == ENOENT) {
    if (detail::PutBackInterruptedRewrite(path))
      fd = OpenRegularFile(path, O_RDONLY, "Cannot read", st);
    else
      errno = ENOENT;  // the look beside it may have set another
  }
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    ThrowErrno("Cannot open", path);
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) throw detail::TooLarge(path, limit);
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char block[64 * 1024];
  for (;;) {
    const ssize_t done = ::read(fd.Get(), block, sizeof block);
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

namespace detail {

RewriteTarget PlaceOf(const std::string& shown) {
  const std::string native = NativePath(shown);
  const auto slash = native.find_last_of('/');
  RewriteTarget place;
  place.folder = slash == std::string::npos ? "./" : native.substr(0, slash + 1);
  place.name = slash == std::string::npos ? native : native.substr(slash + 1);
  return place;
}

// Nothing is virtualized here; tests bring their own view (virtualstore::OverrideView). With no
// folder to virtualize, the rest of the view is never asked for.
bool SystemVirtualizes() { return false; }
std::vector<std::string> SystemProtectedFolders() { return {}; }
virtualstore::View SystemVirtualStoreView(std::vector<std::string> roots) {
  return {std::move(roots), {}, {}};
}

std::string FullLongPath(const std::string& path) { return path; }

bool IsFileAt(const std::string& path) {
  struct stat st {};
  return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::vector<std::string>> FoldersIn(const std::string& folder) {
  const std::string native = NativePath(folder);
  const UniqueHandle<DIR*, &::closedir> listing(::opendir(native.c_str()));
  if (!listing) return std::nullopt;
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(listing.Get())) {
    const std::string name = entry->d_name;
    struct stat st {};
    if (name != "." && name != ".." && ::stat((native + "/" + name).c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode))
      folders.push_back(name);
  }
  return folders;
}

RewriteTarget ResolveForRewrite(const std::string& shown) {
  if (HasZeroByte(shown)) throw ZeroByteInName("Cannot write", shown, ENOENT);
  CheckFault(FileOperation::Probe, "Cannot write", shown);
  const std::string native = NativePath(shown);
  std::string final = native;
  if (char* real = ::realpath(native.c_str(), nullptr)) {
    final = real;
    std::free(real);
  } else if (KindOf(errno) != FileError::Kind::NotFound) {
    ThrowErrno("Cannot write", shown);
  } else {
    // Nothing there: a new file, unless a link stands there that names nothing, whose place
    // a regular file must not take.
    struct stat link {};
    if (::lstat(native.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      throw DanglingLink("Cannot write", shown, ENOENT);
  }

  RewriteTarget target;
  const auto slash = final.find_last_of('/');
  target.folder = slash == std::string::npos ? "./" : final.substr(0, slash + 1);
  target.name = slash == std::string::npos ? final : final.substr(slash + 1);
  target.keep = 0666;  // for a new file, less the umask
  struct stat st {};
  if (::stat(final.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      const bool folder = S_ISDIR(st.st_mode);
      throw NotAFile("Cannot write", shown, folder, folder ? EISDIR : EINVAL);
    }
    UniqueFd probe(OpenRetrying(final, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!probe) ThrowErrno("Cannot write", shown);
    target.keep = st.st_mode & 07777;
    target.exists = true;
  } else if (KindOf(errno) != FileError::Kind::NotFound) {
    ThrowErrno("Cannot write", shown);
  }
  return target;
}

UniqueNativeFile CreateNewFile(const std::string& path, const RewriteTarget& target,
                               const std::string& shown) {
  UniqueNativeFile fd(OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, target.keep));
  if (!fd) {
    if (errno == EEXIST) return fd;
    ThrowErrno("Cannot write", shown);
  }
  // The mode given to open() is cut by the umask; the old file's bits are kept exactly.
  if (target.exists && ::fchmod(fd.Get(), target.keep) != 0) {
    const int e = errno;
    fd.Reset();
    RemoveUnchecked(path);
    throw ErrorFrom(e, "Cannot write", shown);
  }
  return fd;
}

void WriteAllOf(NativeFile file, std::string_view data, const std::string& shown) {
  CheckFault(FileOperation::Write, "Cannot write", shown);
  if (const int e = WriteAll(file, data.data(), data.size()); e != 0)
    throw ErrorFrom(e, "Cannot write", shown);
}

void FlushToDisk(NativeFile file, const std::string& shown) {
  CheckFault(FileOperation::Flush, "Cannot write", shown);
  if (Fsync(file, false) != 0) ThrowErrno("Cannot write", shown);
}

void CloseReporting(UniqueNativeFile& file, const char* what, const std::string& shown) {
  CheckFault(FileOperation::Close, what, shown);  // the owner closes it unchecked
  // Linux releases the descriptor also when close fails, so it is never closed twice.
  if (::close(file.Release()) != 0) ThrowErrno(what, shown);
}

void RenameFile(const std::string& from, const std::string& to, const std::string& shown) {
  CheckFault(FileOperation::Rename, "Cannot write", shown);
  if (::rename(from.c_str(), to.c_str()) != 0) ThrowErrno("Cannot write", shown);
}

void FlushFolder(const std::string& folder) {
  UniqueFd fd(OpenRetrying(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) Fsync(fd.Get(), true);
}

// A rename replaces the old file in one step: nothing is ever set aside. Where no file stood, none
// is replaced, as on Windows: a hard link takes the name only while it is free (another copy of
// the program may have put a file there meanwhile), and the temporary name goes (unchecked: a
// leftover is swept by a later rewrite). A file system without hard links gets the rename.
void MoveIntoPlace(const std::string& temp, const std::string& /*aside*/,
                   const RewriteTarget& target, const std::string& shown, bool& tempIsOnlyCopy) {
  tempIsOnlyCopy = false;  // a rename or a link that fails changes nothing
  CheckFault(FileOperation::Replace, "Cannot write", shown);
  const std::string to = target.folder + target.name;
  if (!target.exists) {
    if (::link(temp.c_str(), to.c_str()) == 0) {
      ::unlink(temp.c_str());
      return;
    }
    if (errno == EEXIST) ThrowErrno("Cannot write", shown);
  }
  if (::rename(temp.c_str(), to.c_str()) != 0) ThrowErrno("Cannot write", shown);
}

void RemoveUnchecked(const std::string& path) { ::unlink(path.c_str()); }

// POSIX has no comparison of names that ignores case: every file may be one.
std::vector<FolderEntry> FilesThatMayStartWith(const std::string& folder,
                                               const std::string& /*prefix*/) {
  std::vector<FolderEntry> found;
  const UniqueHandle<DIR*, &::closedir> listing(::opendir(folder.c_str()));
  if (!listing) return found;
  using std::chrono::microseconds;
  auto since = [](const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return found;
  while (const dirent* entry = ::readdir(listing.Get())) {
    struct stat st {};
    if (::fstatat(::dirfd(listing.Get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    found.push_back(
        {entry->d_name, std::chrono::duration_cast<microseconds>(since(now) - since(st.st_mtim))});
  }
  return found;
}

unsigned long ThisProcessId() { return static_cast<unsigned long>(::getpid()); }

bool ProcessRunning(unsigned long id) {
  // A pid beyond pid_t names no process; kill() must not see it wrapped to -1 (every process).
  if (id > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

}  // namespace detail

}  // namespace os
