// The steps of the settings rewrite on POSIX (os/RewriteSteps.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "os/FileErrors.h"
#include "os/Paths.h"
#include "os/PosixFiles.h"
#include "os/RewriteSteps.h"
#include "os/SystemErrors.h"
#include "os/TemporaryFiles.h"
#include "os/TestSeams.h"

namespace os::detail {

RewriteTarget PlaceOf(const std::string& shown) {
  const std::string native = SystemPath(shown);
  const PathParts parts = SplitPath(native);
  RewriteTarget place;
  place.folder = parts.folder.empty() ? "./" : std::string(parts.folder);
  place.name = parts.name;
  return place;
}

RewriteTarget ResolveForRewrite(const std::string& shown) {
  if (HasZeroByte(shown)) throw ZeroByteInName("Cannot write", shown, ENOENT);
  CheckFault(FileOperation::Probe, "Cannot write", shown);
  const std::string native = SystemPath(shown);
  std::string final = native;
  if (char* real = ::realpath(native.c_str(), nullptr)) {
    final = real;
    std::free(real);
  } else if (KindOf(errno) != FileError::Kind::NotFound) {
    ThrowLastError("Cannot write", shown);
  } else {
    // Nothing there: a new file, unless a link stands there that names nothing, whose place
    // a regular file must not take.
    struct stat link {};
    if (::lstat(native.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      throw DanglingLink("Cannot write", shown, ENOENT);
  }

  RewriteTarget target = PlaceOf(final);
  target.keep = 0666;  // for a new file, less the umask
  struct stat st {};
  if (::stat(final.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      const bool folder = S_ISDIR(st.st_mode);
      throw NotAFile("Cannot write", shown, folder, folder ? EISDIR : EINVAL);
    }
    UniqueFd probe(OpenRetrying(final, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!probe) ThrowLastError("Cannot write", shown);
    target.keep = st.st_mode & 07777;
    target.exists = true;
  } else if (KindOf(errno) != FileError::Kind::NotFound) {
    ThrowLastError("Cannot write", shown);
  }
  return target;
}

UniqueNativeFile CreateNewFile(const std::string& path, const RewriteTarget& target,
                               const std::string& shown) {
  UniqueNativeFile fd(OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, target.keep));
  if (!fd) {
    if (errno == EEXIST) return fd;
    ThrowLastError("Cannot write", shown);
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

void RenameFile(const std::string& from, const std::string& to, const std::string& shown) {
  CheckFault(FileOperation::Rename, "Cannot write", shown);
  if (::rename(from.c_str(), to.c_str()) != 0) ThrowLastError("Cannot write", shown);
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
    if (errno == EEXIST) ThrowLastError("Cannot write", shown);
  }
  if (::rename(temp.c_str(), to.c_str()) != 0) ThrowLastError("Cannot write", shown);
}

}  // namespace os::detail
