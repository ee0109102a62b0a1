// The system's error codes as FileErrors: GetLastError() on Windows, errno on POSIX
// (os/SystemErrorsWin32.cpp, os/SystemErrorsPosix.cpp).
#pragma once

#include <string>

#include "os/Os.h"

namespace os::detail {

FileError::Kind KindOf(long code);
// A FileError for code, named as what failed on path, with the system's own text.
FileError ErrorFrom(long code, const std::string& what, const std::string& path);
// The same for the error of the system call that just failed.
[[noreturn]] void ThrowLastError(const std::string& what, const std::string& path);

// True when code means that another program holds the file in a way that conflicts with the call
// (a scanner, an indexer, a sync client, an editor reading the file): waited out (os/WaitOut.h).
bool HeldByAnotherProgram(long code);

// The system code that the fault hook's failure of operation stands for (disk full for a write,
// an I/O error for the others), or the one SetFaultCode set.
long InjectedCode(FileOperation operation);
FileError InjectedFault(FileOperation operation, const std::string& what, const std::string& path);
// Throws the injected fault where the hook asks for one.
void CheckFault(FileOperation operation, const std::string& what, const std::string& path);

}  // namespace os::detail
