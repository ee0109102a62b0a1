// Windows' error codes (GetLastError) as FileErrors.
#include "os/FileErrors.h"
#include "os/SystemErrors.h"
#include "os/TestSeams.h"
#include "os/Win32.h"

namespace os::detail {

FileError::Kind KindOf(long code) {
  switch (static_cast<DWORD>(code)) {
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

FileError ErrorFrom(long code, const std::string& what, const std::string& path) {
  return FileError(
      KindOf(code), code, path,
      DescribeFailure(what, path, win32::SystemErrorText(static_cast<DWORD>(code)), code));
}

void ThrowLastError(const std::string& what, const std::string& path) {
  throw ErrorFrom(static_cast<long>(GetLastError()), what, path);
}

// A sharing or lock violation, or a replace that cannot move the old file away.
bool HeldByAnotherProgram(long code) {
  const auto error = static_cast<DWORD>(code);
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

long InjectedCode(FileOperation operation) {
  switch (operation) {
    case FileOperation::Write:
      return FaultCodeOr(ERROR_DISK_FULL);
    case FileOperation::Probe:
      return FaultCodeOr(ERROR_NETNAME_DELETED);
    case FileOperation::Read:
      return FaultCodeOr(ERROR_READ_FAULT);
    default:
      return FaultCodeOr(ERROR_WRITE_FAULT);
  }
}

}  // namespace os::detail
