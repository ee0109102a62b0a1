// run_tests [--start-rounds N]
//
// Runs every test program of the bundle (each *_tests.exe beside it), one after another, and
// writes test-report.txt beside itself: what system this is, then each program's passed, failed
// and skipped tests with every failure's message and every skip's reason, the start time of the
// program against the floor over N alternating rounds (default 30, 0 for none), and last the
// totals. Exit code 0 only when nothing failed.
//
// Needs nothing but Windows. Everything the tests write goes to a temp folder inside the bundle's
// folder (TEMP and TMP point there), which is removed at the end; a failing end-to-end test leaves
// its screenshots beside the report.
#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "os/Os.h"
#include "os/Win32.h"  // first of the system headers: it brings <windows.h>
#include "tests/bundle/ChildRun.h"
#include "tests/bundle/StartTimes.h"
#include "tests/bundle/SuiteResults.h"
#include "tests/bundle/SystemFacts.h"
#include "tests/common/TestSupport.h"

namespace {

using bundle::SuiteResult;
using os::win32::Narrow;
using os::win32::Wide;

constexpr DWORD kSuiteLimitMs = 30 * 60 * 1000;
constexpr int kDefaultStartRounds = 30;
constexpr std::size_t kOutputTail = 2000;

// The entries of folder whose names end in suffix, sorted.
std::vector<std::string> NamesEndingIn(const std::string& folder, const std::wstring& suffix) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  os::win32::UniqueFindHandle find(FindFirstFileW(Wide(folder + "*").c_str(), &found));
  if (!find) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(Narrow(name));
  } while (FindNextFileW(find.Get(), &found));
  std::sort(names.begin(), names.end());
  return names;
}

bool MakeEmptyFolder(const std::string& folder) {
  testsupport::RemoveTree(folder);
  return CreateDirectoryW(Wide(folder).c_str(), nullptr) != 0;
}

// The last part of a program's console output, from a line start.
std::string Tail(const std::string& text) {
  if (text.size() <= kOutputTail) return text;
  std::size_t from = text.find('\n', text.size() - kOutputTail);
  return "...\n" + text.substr(from == std::string::npos ? text.size() - kOutputTail : from + 1);
}

SuiteResult RunSuite(const std::string& bundle, const std::string& scratch,
                     const std::string& program) {
  const std::string name = program.substr(0, program.size() - 4);
  const std::string folder = scratch + name + "\\";
  if (!MakeEmptyFolder(folder)) {
    SuiteResult result{name, 0, 1, 0, {{"(the program)", "cannot create " + folder}}, {}};
    return result;
  }
  // GoogleTest takes its arguments in the ANSI code page, which need not spell the bundle's
  // folder: the report's path is relative to the folder the program runs in.
  const bundle::ChildRun run =
      bundle::RunToEnd(Wide(bundle + program), L"--gtest_output=xml:result.xml", Wide(folder),
                       Wide(folder + "output.txt"), kSuiteLimitMs);
  SuiteResult result = bundle::ReadGtestXml(name, bundle::ReadWholeFile(folder + "result.xml"));
  std::string trouble;
  if (!run.started)
    trouble = run.error;
  else if (run.timedOut)
    trouble = "did not end within " + std::to_string(kSuiteLimitMs / 60000) + " minutes";
  else if (run.exitCode != 0 && result.failed == 0)
    trouble = "ended with exit code " + std::to_string(run.exitCode) +
              " and no failed test in its report";
  else if (result.passed + result.failed + result.skipped == 0)
    trouble = "its report (result.xml) lists no tests";
  if (!trouble.empty()) {
    ++result.failed;
    result.failures.push_back(
        {"(the program)",
         trouble + "; its output ends:\n" + Tail(bundle::ReadWholeFile(folder + "output.txt"))});
  }
  return result;
}

// "line 1\nline 2" as report lines, the first after lead and the rest indented below it.
void AddIndented(std::vector<std::string>& lines, const std::string& lead,
                 const std::string& text) {
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(first ? lead + line : "      " + line);
    first = false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// Throws os::FileError when the report cannot be written.
void WriteReport(const std::string& path, const std::vector<std::string>& lines) {
  std::string text = "\xEF\xBB\xBF";  // UTF-8 with BOM: Notepad on Windows 7 reads it so
  for (const std::string& line : lines) text += line + "\r\n";
  os::WriteFileAtomically(path, text);
}

std::string LocalTimeNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int startRounds = kDefaultStartRounds;
  if (argc == 3 && std::wstring(argv[1]) == L"--start-rounds") {
    startRounds = static_cast<int>(std::wcstol(argv[2], nullptr, 10));
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: run_tests [--start-rounds N]\n");
    return 2;
  }
  const std::string self = os::ExecutablePath();
  const std::string bundle = self.substr(0, self.find_last_of('\\') + 1);
  const std::string scratch = bundle + "temp\\";
  const std::string report = bundle + "test-report.txt";
  bundle::SeeEachMonitorsDpi();

  if (!MakeEmptyFolder(scratch)) {
    std::fprintf(stderr, "run_tests: cannot create the temp folder beside run_tests.exe\n");
    return 2;
  }
  // The test programs and the copies of quillock.exe that they start inherit these.
  if (!SetEnvironmentVariableW(L"TEMP", Wide(scratch).c_str()) ||
      !SetEnvironmentVariableW(L"TMP", Wide(scratch).c_str()) ||
      !SetEnvironmentVariableW(L"QUILLOCK_SCREENSHOTS", Wide(bundle).c_str())) {
    std::fprintf(stderr, "run_tests: cannot set the environment of the tests\n");
    return 2;
  }
  for (const std::string& old : NamesEndingIn(bundle, L".bmp"))
    // One that cannot be removed is listed in this report again, which says no more than it did.
    if (old.rfind("screenshot ", 0) == 0) DeleteFileW(Wide(bundle + old).c_str());

  std::vector<std::string> lines = {"Quillock test report", "Run: " + LocalTimeNow(),
                                    "Folder: " + bundle};
  for (const std::string& fact : bundle::SystemFacts()) lines.push_back(fact);
  lines.push_back("");

  int passed = 0, failed = 0, skipped = 0;
  std::vector<std::string> programs = NamesEndingIn(bundle, L"_tests.exe");
  std::erase(programs, "run_tests.exe");  // this program
  for (const std::string& program : programs) {
    std::printf("run_tests: %s ...\n", program.c_str());
    std::fflush(stdout);
    const SuiteResult result = RunSuite(bundle, scratch, program);
    const std::string counts = std::to_string(result.passed) + " passed, " +
                               std::to_string(result.failed) + " failed, " +
                               std::to_string(result.skipped) + " skipped";
    std::printf("run_tests: %s: %s\n", result.name.c_str(), counts.c_str());
    std::fflush(stdout);
    lines.push_back("Suite " + result.name + ": " + counts);
    for (const auto& failure : result.failures)
      AddIndented(lines, "  FAILED " + failure.test + ": ", failure.message);
    for (const auto& skip : result.skips)
      AddIndented(lines, "  skipped " + skip.test + ": ", skip.message);
    passed += result.passed;
    failed += result.failed;
    skipped += result.skipped;
  }
  if (programs.empty()) {
    lines.push_back("No test programs (*_tests.exe) beside run_tests.exe");
    ++failed;
  }

  if (startRounds > 0) {
    lines.push_back("");
    std::printf("run_tests: start times ...\n");
    std::fflush(stdout);
    const std::string timing = scratch + "start\\";
    if (MakeEmptyFolder(timing)) {
      for (const std::string& line : bundle::StartTimes(bundle, timing, startRounds))
        lines.push_back(line);
    } else {
      lines.push_back("Start time: not measured, cannot create " + timing);
    }
  }

  const std::vector<std::string> screenshots = NamesEndingIn(bundle, L".bmp");
  if (!screenshots.empty()) {
    lines.push_back("");
    lines.push_back("Screenshots of failing end-to-end tests, beside this report:");
    for (const std::string& name : screenshots) lines.push_back("  " + name);
  }

  testsupport::RemoveTree(scratch);
  if (GetFileAttributesW(Wide(scratch).c_str()) != INVALID_FILE_ATTRIBUTES)
    lines.push_back("The temp folder " + scratch + " could not be removed.");

  const std::string totals = "Total: " + std::to_string(passed) + " passed, " +
                             std::to_string(failed) + " failed, " + std::to_string(skipped) +
                             " skipped in " + std::to_string(programs.size()) + " test programs";
  lines.push_back("");
  lines.push_back(totals);
  try {
    WriteReport(report, lines);
  } catch (const os::FileError& e) {
    std::fprintf(stderr, "run_tests: cannot write the report: %s\n", e.what());
    return 2;
  }
  std::printf("run_tests: %s\nrun_tests: the report is test-report.txt beside run-tests.cmd\n",
              totals.c_str());
  return failed == 0 ? 0 : 1;
}
