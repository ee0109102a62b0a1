#include "tests/bundle/ChildRun.h"

#include <cstdint>

#include "os/Os.h"
#include "tests/common/StartProcess.h"

namespace bundle {

using os::win32::SystemErrorText;
using os::win32::UniqueFileHandle;
using os::win32::UniqueKernelHandle;

ChildRun RunToEnd(const std::wstring& program, const std::wstring& arguments,
                  const std::wstring& folder, const std::wstring& output, DWORD timeoutMs) {
  ChildRun run;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueFileHandle out(CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) {
    run.error =
        "cannot create " + os::win32::Narrow(output) + ": " + SystemErrorText(GetLastError());
    return run;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out.Get();
  startup.hStdError = out.Get();
  std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  PROCESS_INFORMATION info{};
  if (!testsupport::StartProcess(program, commandLine, true, folder, startup, info)) {
    run.error =
        "cannot start " + os::win32::Narrow(program) + ": " + SystemErrorText(GetLastError());
    return run;
  }
  run.started = true;
  const UniqueKernelHandle process(info.hProcess), thread(info.hThread);
  if (WaitForSingleObject(process.Get(), timeoutMs) != WAIT_OBJECT_0) {
    run.timedOut = true;
    // The program hangs: end it so that the next one starts on a quiet desktop; its exit code
    // then is the one given here.
    TerminateProcess(process.Get(), 1);
    WaitForSingleObject(process.Get(), 10000);
  }
  if (!GetExitCodeProcess(process.Get(), &run.exitCode)) {
    run.error = "no exit code: " + SystemErrorText(GetLastError());
    run.exitCode = 1;
  }
  return run;
}

std::string ReadWholeFile(const std::string& path) {
  // Far beyond any test program's report or output, which is read whole to show its end.
  constexpr std::uint64_t kLimit = 256 * 1024 * 1024;
  std::string text;
  try {
    os::ReadWholeFile(path, text, kLimit);  // a missing file leaves the text empty
  } catch (const os::FileError&) {
    text.clear();
  }
  return text;
}

}  // namespace bundle
