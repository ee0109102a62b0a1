// start_timer EXE CAPTION [runs]
//
// Measures how long a window program takes from its start to the moment its window can be seen:
// from CreateProcessW to the first visible top-level window of that process whose caption is
// CAPTION. The window is then closed with WM_CLOSE, as a user would close it, and the process is
// waited for, so that each run starts from the same state. The process runs in the folder that
// holds EXE. After `runs` runs (default 5) the median is printed as the last line,
// "median_ms <value>", for scripts to read.
//
// Exit codes: 0 measured, 1 bad arguments, 2 a run failed (the program could not be started, did
// not show its window in time, or did not end after WM_CLOSE).
#include "os/Win32.h"  // first: it brings <windows.h>
// Needs the types of windows.h.
#include <timeapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWindowTimeoutMs = 30000;
constexpr DWORD kExitTimeoutMs = 10000;
constexpr int kDefaultRuns = 5;
constexpr int kMaxRuns = 1000;

void Fail(const std::string& message) {
  std::fprintf(stderr, "start_timer: %s\n", message.c_str());
}

// Owns a process started for one run; a process that is still running when the run gives up is
// ended, so that a failed run leaves nothing behind.
class ChildProcess {
 public:
  explicit ChildProcess(const PROCESS_INFORMATION& info)
      : process_(info.hProcess), thread_(info.hThread), id_(info.dwProcessId) {}
  ~ChildProcess() {
    if (WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.Get(), 1);
      WaitForSingleObject(process_.Get(), kExitTimeoutMs);
    }
  }
  HANDLE Handle() const { return process_.Get(); }
  DWORD Id() const { return id_; }

 private:
  os::win32::UniqueKernelHandle process_;
  os::win32::UniqueKernelHandle thread_;
  DWORD id_;
};

struct WindowSearch {
  DWORD processId = 0;
  const wchar_t* caption = nullptr;
  HWND found = nullptr;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM lParam) {
  auto* search = reinterpret_cast<WindowSearch*>(lParam);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->processId || !IsWindowVisible(window)) return TRUE;
  // A message box of the program may carry the same caption; it is not the program's window.
  wchar_t className[16] = {};
  GetClassNameW(window, className, static_cast<int>(std::size(className)));
  if (std::wcscmp(className, L"#32770") == 0) return TRUE;
  wchar_t text[512] = {};
  GetWindowTextW(window, text, static_cast<int>(std::size(text)));
  if (std::wcscmp(text, search->caption) != 0) return TRUE;
  search->found = window;
  return FALSE;
}

double Milliseconds(LONGLONG ticks, LONGLONG frequency) {
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(frequency);
}

// One start of the program; returns the time to its window in ms, or a negative value on failure
// (already reported).
double TimeOneStart(const std::wstring& exe, const std::wstring& folder, const wchar_t* caption,
                    LONGLONG frequency) {
  std::wstring commandLine = L"\"" + exe + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};

  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    Fail("cannot start " + os::win32::Narrow(exe) + ": " +
         os::win32::SystemErrorText(GetLastError()));
    return -1;
  }
  ChildProcess child(info);

  WindowSearch search;
  search.processId = child.Id();
  search.caption = caption;
  LARGE_INTEGER now;
  for (;;) {
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    QueryPerformanceCounter(&now);
    if (search.found != nullptr) break;
    if (WaitForSingleObject(child.Handle(), 0) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(child.Handle(), &code);
      Fail(os::win32::Narrow(exe) + " ended (exit code " + std::to_string(code) +
           ") before it showed a window captioned \"" + os::win32::Narrow(caption) + "\"");
      return -1;
    }
    if (Milliseconds(now.QuadPart - start.QuadPart, frequency) > kWindowTimeoutMs) {
      Fail(os::win32::Narrow(exe) + " showed no window captioned \"" + os::win32::Narrow(caption) +
           "\" within " + std::to_string(kWindowTimeoutMs / 1000) + " s");
      return -1;
    }
    Sleep(1);
  }
  const double elapsed = Milliseconds(now.QuadPart - start.QuadPart, frequency);

  PostMessageW(search.found, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(child.Handle(), kExitTimeoutMs) != WAIT_OBJECT_0) {
    Fail(os::win32::Narrow(exe) + " did not end within " + std::to_string(kExitTimeoutMs / 1000) +
         " s after its window was closed");
    return -1;
  }
  return elapsed;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return (values[middle - 1] + values[middle]) / 2.0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: start_timer EXE CAPTION [runs]\n");
    return 1;
  }
  const std::wstring exe = argv[1];
  const wchar_t* caption = argv[2];
  int runs = kDefaultRuns;
  if (argc == 4) {
    wchar_t* end = nullptr;
    const long value = std::wcstol(argv[3], &end, 10);
    if (end == argv[3] || *end != L'\0' || value < 1 || value > kMaxRuns) {
      std::fprintf(stderr, "start_timer: runs must be a number from 1 to %d\n", kMaxRuns);
      return 1;
    }
    runs = static_cast<int>(value);
  }
  const size_t slash = exe.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash);

  // Sleep(1) sleeps a whole scheduler tick (about 15.6 ms) unless the timer is made finer, which
  // would blur the measurement by that much.
  timeBeginPeriod(1);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);

  std::vector<double> times;
  for (int run = 1; run <= runs; ++run) {
    const double elapsed = TimeOneStart(exe, folder, caption, frequency.QuadPart);
    if (elapsed < 0) {
      timeEndPeriod(1);
      return 2;
    }
    times.push_back(elapsed);
    std::printf("run %d of %d: %.1f ms\n", run, runs, elapsed);
    std::fflush(stdout);
  }
  timeEndPeriod(1);
  std::printf("median_ms %.1f\n", Median(times));
  return 0;
}
