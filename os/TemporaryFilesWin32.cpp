// The temporary files' platform part on Windows: the listing, the writers' processes, removal.
#include <chrono>
#include <cstdint>

#include "os/Paths.h"
#include "os/TemporaryFiles.h"
#include "os/WaitOut.h"
#include "os/Win32.h"

namespace os::detail {

// A holder that does not share delete is waited out; what stays after that is swept later.
void RemoveUnchecked(const std::string& path) {
  const std::wstring wide = SystemPath(path);
  WaitingOutHolders(
      [&]() -> DWORD { return DeleteFileW(wide.c_str()) ? ERROR_SUCCESS : GetLastError(); });
}

std::vector<FolderEntry> FilesThatMayStartWith(const std::string& folder,
                                               const std::string& prefix) {
  std::vector<FolderEntry> found;
  WIN32_FIND_DATAW data{};
  const win32::UniqueFindHandle find(FindFirstFileExW(SystemPath(folder + prefix + "*").c_str(),
                                                      FindExInfoBasic, &data, FindExSearchNameMatch,
                                                      nullptr, 0));
  if (!find) return found;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // A file time counts 100 ns steps.
  auto ticks = [](const FILETIME& t) {
    return (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  do {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    found.push_back({win32::Narrow(data.cFileName),
                     std::chrono::microseconds((ticks(now) - ticks(data.ftLastWriteTime)) / 10)});
  } while (FindNextFileW(find.Get(), &data));
  return found;
}

unsigned long ThisProcessId() { return GetCurrentProcessId(); }

bool ProcessRunning(unsigned long id) {
  const win32::UniqueKernelHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id)));
  // Only "no such process" counts as gone; a process we may not look at runs.
  if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
  // A handle that some program still holds keeps an ended process's object alive.
  DWORD exitCode = 0;
  return !GetExitCodeProcess(process.Get(), &exitCode) || exitCode == STILL_ACTIVE;
}

}  // namespace os::detail
