// run_tests [--start-rounds N] [--window-closes-after]
//
// Runs every test program of the bundle (each *_tests.exe beside it), one after another, and
// writes test-report.txt beside itself: first the verdict, then which quillock.exe was tested, on
// what system and when, each program's passed, failed and skipped tests with the time it took,
// every failure's message and every skip's reason, the start-up time of the program against the
// floor over N alternating rounds (default 30, 0 for none), and last the totals. Exit code 0 only
// when nothing failed.
//
// In a console window that closes when it ends (a double-click on this program, or on
// run-tests.cmd, which says with --window-closes-after that its cmd.exe ends with it) it shows the
// verdict and waits for a key; started from a console or by a script it never waits.
//
// Needs nothing but Windows. Everything the tests write goes to a temp folder inside the bundle's
// folder (TEMP and TMP point there), which is removed at the end; a failing end-to-end test leaves
// its screenshots beside the report. The report holds no user name: paths under the user's profile
// are written from %USERPROFILE% on.
#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "os/Os.h"
#include "os/Win32.h"  // first of the system headers: it brings <windows.h>
#include "tests/bundle/ChildRun.h"
#include "tests/bundle/ProfilePaths.h"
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

// True when the ANSI code page spells path letter for letter. GoogleTest takes its arguments and
// opens its --gtest_output file through that code page, after making the path absolute with a
// current folder it also reads through it: a letter the code page lacks becomes "?" and the file
// cannot be opened (a Japanese folder name on an English Windows, code page 1252).
bool CodePageSpells(const std::wstring& path) {
  if (GetACP() == CP_UTF8) return true;  // the system-wide UTF-8 option: every path
  BOOL lost = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(),
                                    static_cast<int>(path.size()), nullptr, 0, nullptr, &lost);
  return n > 0 && !lost;
}

// A new empty folder for the test programs' result files, in a place whose path the code page
// spells: the first of places (the run's temp folder in the bundle, then one in the user's
// temporary folder) whose long form, or else short (8.3) form, it spells. The bundle's own folder
// comes first since it is the run's own; a short form can be missing, since short names can be
// turned off and are off by default on every drive but the system's since Windows 8, while the
// user's temporary folder lies on the system's drive, in a profile whose name the system's code
// page usually spells.
// Empty when none will do; error then says why.
std::string ResultsFolder(const std::vector<std::string>& places, std::string& error) {
  for (const std::string& place : places) {
    if (!MakeEmptyFolder(place)) continue;
    if (CodePageSpells(Wide(place))) return place;
    wchar_t shortForm[MAX_PATH];
    const DWORD n = GetShortPathNameW(Wide(place).c_str(), shortForm, MAX_PATH);
    if (n > 0 && n < MAX_PATH && CodePageSpells(std::wstring(shortForm, n)))
      return Narrow(std::wstring(shortForm, n));
    testsupport::RemoveTree(place);
  }
  error = "no folder for the test programs' results has a path that code page " +
          std::to_string(GetACP()) + " can spell (tried";
  for (const std::string& place : places) error += " " + place;
  error +=
      ", and their short names). Move the bundle to a folder whose name uses only letters "
      "of this system's language, and run it again";
  return {};
}

// The last part of a program's console output, from a line start.
std::string Tail(const std::string& text) {
  if (text.size() <= kOutputTail) return text;
  std::size_t from = text.find('\n', text.size() - kOutputTail);
  return "...\n" + text.substr(from == std::string::npos ? text.size() - kOutputTail : from + 1);
}

// How a program ended, in words: exit codes from 0xC0000000 on are the system's exceptions.
std::string Ending(DWORD exitCode) {
  if (exitCode < 0xC0000000u) return "ended with exit code " + std::to_string(exitCode);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(exitCode));
  return std::string("crashed (exception ") + code + ")";
}

SuiteResult RunSuite(const std::string& bundle, const std::string& scratch,
                     const std::string& results, const std::string& program) {
  const std::string name = program.substr(0, program.size() - 4);
  const std::string folder = scratch + name + "\\";
  if (!MakeEmptyFolder(folder)) {
    SuiteResult result;
    result.name = name;
    result.trouble = "could not be run: cannot create " + folder;
    return result;
  }
  const std::string xml = results + name + ".xml";
  const ULONGLONG started = GetTickCount64();
  const bundle::ChildRun run =
      bundle::RunToEnd(Wide(bundle + program), L"--gtest_output=xml:\"" + Wide(xml) + L"\"",
                       Wide(folder), Wide(folder + "output.txt"), kSuiteLimitMs);
  const std::string report = bundle::ReadWholeFile(xml);
  SuiteResult result = bundle::ReadGtestXml(name, report);
  result.seconds = static_cast<double>(GetTickCount64() - started) / 1000;
  if (!run.started)
    result.trouble = "could not be started: " + run.error;
  else if (run.timedOut)
    result.trouble = "did not end within " + std::to_string(kSuiteLimitMs / 60000) +
                     " minutes and was stopped; it wrote no results";
  else if (report.empty())
    result.trouble = Ending(run.exitCode) + " and wrote no results (" + xml + ")";
  else if (result.passed + result.failed + result.skipped == 0)
    result.trouble = "its results (" + xml + ") list no tests";
  else if (run.exitCode != 0 && result.failed == 0)
    result.trouble = Ending(run.exitCode) + ", yet its results list no failed test";
  if (!result.trouble.empty()) {
    ++result.failed;
    result.output = Tail(bundle::ReadWholeFile(folder + "output.txt"));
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

std::string Seconds(double seconds) {
  char text[32];
  if (seconds < 60)
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  else
    std::snprintf(text, sizeof text, "%d min %02d s", static_cast<int>(seconds) / 60,
                  static_cast<int>(seconds) % 60);
  return text;
}

// The report's section of one test program: its counts and time, then, before anything it
// printed, the one line that says when its own results are missing or cannot be trusted.
void AddSuite(std::vector<std::string>& lines, const SuiteResult& result) {
  lines.push_back("Suite " + result.name + ": " + std::to_string(result.passed) + " passed, " +
                  std::to_string(result.failed) + " failed, " + std::to_string(result.skipped) +
                  " skipped (" + Seconds(result.seconds) + ")");
  if (!result.trouble.empty()) {
    lines.push_back("  PROGRAM FAILED: " + result.trouble);
    AddIndented(lines, "  Its output ends: ", result.output.empty() ? "(nothing)" : result.output);
  }
  for (const auto& failure : result.failures)
    AddIndented(lines, "  FAILED " + failure.test + ": ", failure.message);
  for (const auto& skip : result.skips)
    AddIndented(lines, "  skipped " + skip.test + ": ", skip.message);
}

// The user's profile folder in each form that a path in the report may take: as USERPROFILE
// names it, long and short (8.3). Empty when the variable is unset.
std::vector<std::string> ProfileForms() {
  wchar_t profile[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::vector<std::string> forms = {Narrow(std::wstring_view(profile, n))};
  for (const auto convert : {GetLongPathNameW, GetShortPathNameW}) {
    wchar_t other[MAX_PATH];
    // A form that cannot be had (short names turned off) is one fewer to look for.
    const DWORD m = convert(profile, other, MAX_PATH);
    if (m > 0 && m < MAX_PATH) forms.push_back(Narrow(std::wstring_view(other, m)));
  }
  return forms;
}

// Throws os::FileError when the report cannot be written.
void WriteReport(const std::string& path, const std::vector<std::string>& lines) {
  const std::vector<std::string> profile = ProfileForms();
  std::string text = "\xEF\xBB\xBF";  // UTF-8 with BOM: Notepad on Windows 7 reads it so
  for (const std::string& line : lines) text += bundle::WithoutProfile(line, profile) + "\r\n";
  os::WriteFileAtomically(path, text);
}

// Whether this run's console window closes when the run ends, so that a person would not see
// the verdict: the console is this program's alone (a double-click on run_tests.exe), or its and
// the cmd.exe that runs run-tests.cmd and ends with it (a double-click on the file, which says
// so). A console where a person typed the command holds its shell too, and a script's run, such
// as CI's, has no console input at all.
bool WindowClosesAtTheEnd(bool cmdEndsWithThis) {
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return false;
  DWORD processes[4];
  const DWORD count = GetConsoleProcessList(processes, 4);
  return count == 1 || (count == 2 && cmdEndsWithThis);
}

void WaitForAKey() {
  std::printf("\nPress any key to close this window.\n");
  std::fflush(stdout);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Keys pressed while the tests ran do not count. A failure here only means an earlier key
  // may end the wait.
  FlushConsoleInputBuffer(input);
  INPUT_RECORD record{};
  DWORD read = 0;
  while (ReadConsoleInputW(input, &record, 1, &read) && read == 1)
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
}

// The whole run; returns the exit code.
int RunAll(int startRounds) {
  const std::string self = os::ExecutablePath();
  const std::string bundle = self.substr(0, self.find_last_of('\\') + 1);
  const std::string scratch = bundle + "temp\\";
  const std::string report = bundle + "test-report.txt";
  const std::string started = bundle::NowWithOffset();
  bundle::SeeEachMonitorsDpi();
  // Asked before any test program runs. Under Wine the first program that asks for the screen
  // starts Wine's desktop process and hands it its own standard error: a test program's would be
  // its output file, which the desktop then holds open to the end, so that the temp folder cannot
  // be removed (measured with Wine 8.0). Asked here, the desktop gets this program's.
  const std::vector<std::string> facts = bundle::SystemFacts();

  // The result files may need the user's temporary folder: asked before TEMP points elsewhere.
  wchar_t userTemp[MAX_PATH + 1] = {};
  const DWORD userTempLength = GetTempPathW(MAX_PATH + 1, userTemp);
  std::vector<std::string> resultPlaces = {scratch + "results\\"};
  if (userTempLength > 0 && userTempLength <= MAX_PATH)
    resultPlaces.push_back(Narrow(std::wstring_view(userTemp, userTempLength)) +
                           "quillock-results-" + std::to_string(GetCurrentProcessId()) + "\\");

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

  std::string resultsError;
  const std::string results = ResultsFolder(resultPlaces, resultsError);
  std::vector<std::string> programs = NamesEndingIn(bundle, L"_tests.exe");
  std::erase(programs, "run_tests.exe");  // this program
  std::vector<SuiteResult> suites;
  int passed = 0, failed = 0, skipped = 0, permissionSkips = 0;
  for (const std::string& program : results.empty() ? std::vector<std::string>{} : programs) {
    std::printf("run_tests: %s ...\n", program.c_str());
    std::fflush(stdout);
    suites.push_back(RunSuite(bundle, scratch, results, program));
    const SuiteResult& result = suites.back();
    std::printf("run_tests: %s: %d passed, %d failed, %d skipped (%s)\n", result.name.c_str(),
                result.passed, result.failed, result.skipped, Seconds(result.seconds).c_str());
    std::fflush(stdout);
    passed += result.passed;
    failed += result.failed;
    skipped += result.skipped;
    for (const auto& skip : result.skips)
      // GoogleTest puts the place in the source before the reason.
      if (skip.message.find(testsupport::kPermissionsDoNotBind) != std::string::npos)
        ++permissionSkips;
  }

  std::vector<std::string> startLines;
  if (startRounds > 0) {
    std::printf("run_tests: program start-up time ...\n");
    std::fflush(stdout);
    const std::string timing = scratch + "start\\";
    if (MakeEmptyFolder(timing))
      startLines = bundle::StartTimes(bundle, timing, startRounds);
    else
      startLines = {"Program start-up time: not measured, cannot create " + timing};
  }
  const std::string ended = bundle::NowWithOffset();

  std::vector<std::string> lines;
  std::vector<std::string> problems;
  if (!results.empty()) testsupport::RemoveTree(results);
  testsupport::RemoveTree(scratch);
  if (GetFileAttributesW(Wide(scratch).c_str()) != INVALID_FILE_ATTRIBUTES)
    problems.push_back("The temp folder " + scratch + " could not be removed.");
  if (!resultsError.empty()) {
    problems.push_back("No test program was run: " + resultsError + ".");
    ++failed;
  } else if (programs.empty()) {
    problems.push_back("No test programs (*_tests.exe) beside run_tests.exe.");
    ++failed;
  }

  lines.push_back(failed == 0 ? "Result: PASSED"
                              : "Result: FAILED (" + std::to_string(failed) +
                                    (failed == 1 ? " failure)" : " failures)"));
  lines.push_back("Quillock test report");
  lines.push_back(bundle::ProgramFact(bundle + "quillock.exe"));
  lines.push_back("Started: " + started);
  lines.push_back("Ended: " + ended);
  lines.push_back("Folder: " + bundle);
  if (!results.empty() && results != resultPlaces.front())
    lines.push_back("Test results: through " + results + ", since code page " +
                    std::to_string(GetACP()) + " cannot spell this folder");
  for (const std::string& fact : facts) lines.push_back(fact);
  lines.push_back("");
  for (const std::string& problem : problems) lines.push_back(problem);
  if (permissionSkips > 0 && bundle::Elevated() == "yes")
    lines.push_back("This run had administrator rights, so its " + std::to_string(permissionSkips) +
                    " tests of file permissions were skipped. The developers run them without "
                    "those rights: nothing more is needed from you.");
  for (const SuiteResult& result : suites) AddSuite(lines, result);
  if (!startLines.empty()) {
    lines.push_back("");
    lines.insert(lines.end(), startLines.begin(), startLines.end());
  }
  const std::vector<std::string> screenshots = NamesEndingIn(bundle, L".bmp");
  if (!screenshots.empty()) {
    lines.push_back("");
    lines.push_back("Screenshots of failing end-to-end tests, beside this report:");
    for (const std::string& name : screenshots) lines.push_back("  " + name);
  }
  const std::string totals = "Total: " + std::to_string(passed) + " passed, " +
                             std::to_string(failed) + " failed, " + std::to_string(skipped) +
                             " skipped in " + std::to_string(suites.size()) + " test programs";
  lines.push_back("");
  lines.push_back(totals);
  try {
    WriteReport(report, lines);
  } catch (const os::FileError& e) {
    std::fprintf(stderr, "run_tests: cannot write the report: %s\n", e.what());
    return 2;
  }
  // The console's code page need not spell the folder: the report is named, not its path.
  std::printf(
      "\nrun_tests: %s\nrun_tests: %s\nrun_tests: the report is test-report.txt beside "
      "run-tests.cmd\n",
      lines[0].c_str(), totals.c_str());
  std::fflush(stdout);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int startRounds = kDefaultStartRounds;
  bool cmdEndsWithThis = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--start-rounds" && i + 1 < argc) {
      startRounds = static_cast<int>(std::wcstol(argv[++i], nullptr, 10));
    } else if (argument == L"--window-closes-after") {
      cmdEndsWithThis = true;
    } else {
      std::fprintf(stderr, "usage: run_tests [--start-rounds N] [--window-closes-after]\n");
      return 2;
    }
  }
  const bool waitAtTheEnd = WindowClosesAtTheEnd(cmdEndsWithThis);
  const int status = RunAll(startRounds);
  if (waitAtTheEnd) WaitForAKey();
  return status;
}
