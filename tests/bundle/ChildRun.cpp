#include "tests/bundle/ChildRun.h"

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

std::string ReadWholeFile(const std::wstring& path) {
  const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string bytes;
  if (!file) return bytes;
  char block[64 * 1024];
  DWORD done = 0;
  while (ReadFile(file.Get(), block, sizeof block, &done, nullptr) && done > 0)
    bytes.append(block, done);
  return bytes;
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
  UniqueFileHandle file(CreateFileW(os::win32::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file &&
         WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size() && CloseHandle(file.Release());
}

}  // namespace bundle
