// One run of another program of the bundle, to its end or to a time limit.
#pragma once

#include <string>

#include "os/Win32.h"  // first: it brings <windows.h>

namespace bundle {

struct ChildRun {
  bool started = false;   // false: error says why
  bool timedOut = false;  // ended by force after the time limit
  DWORD exitCode = 0;
  std::string error;
};

// Runs program (a full path) with arguments in folder; its standard output and error go to the
// file output. Waits at most timeoutMs, then ends it.
ChildRun RunToEnd(const std::wstring& program, const std::wstring& arguments,
                  const std::wstring& folder, const std::wstring& output, DWORD timeoutMs);

// Text of a whole file (a child's output or report); empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace bundle
