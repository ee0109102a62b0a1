// POSIX error numbers (errno) as FileErrors.
#include <cerrno>
#include <cstring>

#include "os/FileErrors.h"
#include "os/SystemErrors.h"
#include "os/TestSeams.h"

namespace os::detail {

FileError::Kind KindOf(long code) {
  switch (code) {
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

FileError ErrorFrom(long code, const std::string& what, const std::string& path) {
  const int error = static_cast<int>(code);
  if (error == EISDIR) return NotAFile(what, path, true, code);
  std::string message = std::strerror(error);
  if (error == EWOULDBLOCK) message = "the file is in use by another program (" + message + ")";
  return FileError(KindOf(code), code, path, DescribeFailure(what, path, message, code));
}

void ThrowLastError(const std::string& what, const std::string& path) {
  throw ErrorFrom(errno, what, path);
}

// A lock that another process holds (flock): POSIX has no share modes.
bool HeldByAnotherProgram(long code) { return code == EWOULDBLOCK; }

long InjectedCode(FileOperation operation) {
  return FaultCodeOr(operation == FileOperation::Write ? ENOSPC : EIO);
}

}  // namespace os::detail
