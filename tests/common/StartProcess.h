// Starting a test's child program, on Windows and under Wine.
#pragma once

#include <string>

#include "os/Win32.h"

namespace testsupport {

// CreateProcessW of the program (none: the command line's first word) in the folder (none: this
// process's), with the command line, which it may change as CreateProcessW does. Under Wine a
// start that fails with ERROR_INTERNAL_ERROR is tried once more: Wine now and then refuses a
// start so (measured under Wine 8: once in 10,000 starts of a program that returns at once),
// which Windows does not do for a program that is there. On failure GetLastError tells why.
bool StartProcess(const std::wstring& program, std::wstring& commandLine, bool inheritHandles,
                  const std::wstring& folder, STARTUPINFOW& startup, PROCESS_INFORMATION& info);

}  // namespace testsupport
