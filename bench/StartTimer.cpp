// start_timer EXE CAPTION [runs]
// start_timer --rounds N EXE CAPTION EXE CAPTION...
//
// Measures how long a window program takes from its start to the moment its window can be seen:
// from CreateProcessW to the first visible top-level window of that process whose caption is
// CAPTION. The window is then closed with WM_CLOSE, as a user would close it, and the process is
// waited for, so that each run starts from the same state. The process runs in the folder that
// holds EXE.
//
// One program: after `runs` runs (default 5) the median is printed as the last line,
// "median_ms <value>", for scripts to read.
//
// Several programs, to compare: each is started once uncounted (that start reads the program and
// the system's DLLs from disk), then N rounds start each program once, the first program of a
// round moving on by one each round, so that a load that comes and goes hits all alike and none
// gains from following another. Each round prints "round R of N: <ms> <ms>...", in the order of
// the arguments; at the end one line per program,
// "program <i> median_ms <value> p25_ms <value> p75_ms <value>", i counting from 1.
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
#include <utility>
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

// The q-quantile (0..1) of a non-empty list, between neighbouring values where it falls between
// them (as spreadsheets compute quartiles).
double Quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const double place = q * static_cast<double>(values.size() - 1);
  const size_t below = static_cast<size_t>(place);
  if (below + 1 >= values.size()) return values.back();
  const double fraction = place - static_cast<double>(below);
  return values[below] + fraction * (values[below + 1] - values[below]);
}

struct Program {
  std::wstring exe;
  std::wstring folder;
  const wchar_t* caption;
  std::vector<double> times;
};

Program ProgramAt(wchar_t** argv, int index) {
  const std::wstring exe = argv[index];
  const size_t slash = exe.find_last_of(L"\\/");
  return {exe,
          slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash),
          argv[index + 1],
          {}};
}

// A count from 1 to kMaxRuns, or 0.
int CountOf(const wchar_t* text) {
  wchar_t* end = nullptr;
  const long value = std::wcstol(text, &end, 10);
  if (end == text || *end != L'\0' || value < 1 || value > kMaxRuns) return 0;
  return static_cast<int>(value);
}

// Sleep(1) sleeps a whole scheduler tick (about 15.6 ms) unless the timer is made finer, which
// would blur the measurement by that much.
class FineTimer {
 public:
  FineTimer() { timeBeginPeriod(1); }
  ~FineTimer() { timeEndPeriod(1); }
  FineTimer(const FineTimer&) = delete;
  FineTimer& operator=(const FineTimer&) = delete;
};

int TimeOneProgram(Program program, int runs, LONGLONG frequency) {
  for (int run = 1; run <= runs; ++run) {
    const double elapsed = TimeOneStart(program.exe, program.folder, program.caption, frequency);
    if (elapsed < 0) return 2;
    program.times.push_back(elapsed);
    std::printf("run %d of %d: %.1f ms\n", run, runs, elapsed);
    std::fflush(stdout);
  }
  std::printf("median_ms %.1f\n", Quantile(program.times, 0.5));
  return 0;
}

int ComparePrograms(std::vector<Program> programs, int rounds, LONGLONG frequency) {
  for (Program& program : programs) {
    if (TimeOneStart(program.exe, program.folder, program.caption, frequency) < 0) return 2;
  }
  const size_t count = programs.size();
  for (int round = 1; round <= rounds; ++round) {
    for (size_t turn = 0; turn < count; ++turn) {
      Program& program = programs[(static_cast<size_t>(round - 1) + turn) % count];
      const double elapsed = TimeOneStart(program.exe, program.folder, program.caption, frequency);
      if (elapsed < 0) return 2;
      program.times.push_back(elapsed);
    }
    std::printf("round %d of %d:", round, rounds);
    for (const Program& program : programs) std::printf(" %.1f", program.times.back());
    std::printf("\n");
    std::fflush(stdout);
  }
  for (size_t i = 0; i < count; ++i) {
    const std::vector<double>& times = programs[i].times;
    std::printf("program %zu median_ms %.1f p25_ms %.1f p75_ms %.1f\n", i + 1, Quantile(times, 0.5),
                Quantile(times, 0.25), Quantile(times, 0.75));
  }
  return 0;
}

void Usage() {
  std::fprintf(stderr,
               "usage: start_timer EXE CAPTION [runs]\n"
               "       start_timer --rounds N EXE CAPTION EXE CAPTION...\n"
               "runs and N: a number from 1 to %d\n",
               kMaxRuns);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool compare = argc >= 2 && std::wcscmp(argv[1], L"--rounds") == 0;
  int count = kDefaultRuns;
  if (compare) {
    // At least two programs, each with its caption.
    if (argc < 7 || (argc - 3) % 2 != 0 || (count = CountOf(argv[2])) == 0) {
      Usage();
      return 1;
    }
  } else if (argc < 3 || argc > 4 || (argc == 4 && (count = CountOf(argv[3])) == 0)) {
    Usage();
    return 1;
  }

  const FineTimer fine;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  if (!compare) return TimeOneProgram(ProgramAt(argv, 1), count, frequency.QuadPart);
  std::vector<Program> programs;
  for (int i = 3; i < argc; i += 2) programs.push_back(ProgramAt(argv, i));
  return ComparePrograms(std::move(programs), count, frequency.QuadPart);
}
