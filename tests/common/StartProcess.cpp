#include "tests/common/StartProcess.h"

namespace testsupport {

bool StartProcess(const std::wstring& program, std::wstring& commandLine, bool inheritHandles,
                  const std::wstring& folder, STARTUPINFOW& startup, PROCESS_INFORMATION& info) {
  for (int attempt = 0;; ++attempt) {
    if (CreateProcessW(program.empty() ? nullptr : program.c_str(), commandLine.data(), nullptr,
                       nullptr, inheritHandles ? TRUE : FALSE, 0, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &startup, &info))
      return true;
    const DWORD error = GetLastError();
    if (attempt == 1 || error != ERROR_INTERNAL_ERROR || !os::win32::RunningUnderWine()) {
      SetLastError(error);
      return false;
    }
  }
}

}  // namespace testsupport
