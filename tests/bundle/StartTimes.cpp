#include "tests/bundle/StartTimes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "os/Os.h"
#include "os/Win32.h"  // first: it brings <windows.h>
#include "sample/SampleGame.h"
#include "tests/bundle/ChildRun.h"

namespace bundle {

namespace {

using os::win32::Narrow;
using os::win32::Wide;

constexpr DWORD kStartLimitMs = 60000;
// The program may take at most this much longer to start than the floor (tools/bench.sh holds
// the same target for the run under Wine).
constexpr double kTargetRatio = 1.05;
constexpr wchar_t kProgramCaption[] = L"Quillock";
// The floor's window carries the program's caption. (If bench/StartFloor.cpp gives it another
// one, this is the one line to change.)
constexpr wchar_t kFloorCaption[] = L"Quillock";

// The start time that start_timer printed for one start, or a negative number with why in error.
double TimeOneStart(const std::wstring& timer, const std::wstring& program, const wchar_t* caption,
                    const std::wstring& scratch, std::string& error) {
  const std::wstring output = scratch + L"start_timer.txt";
  const ChildRun run = RunToEnd(timer, L"\"" + program + L"\" \"" + caption + L"\" 1", scratch,
                                output, kStartLimitMs);
  const std::string text = ReadWholeFile(Narrow(output));
  const std::size_t at = text.find("median_ms ");
  if (!run.started || run.exitCode != 0 || at == std::string::npos) {
    error = run.started ? "start_timer " + Narrow(program) + " failed (exit code " +
                              std::to_string(run.exitCode) + "): " + text
                        : run.error;
    while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
    return -1;
  }
  return std::strtod(text.c_str() + at + 10, nullptr);
}

// The value below which the given share of the sorted times lies, interpolated.
double Quantile(const std::vector<double>& sorted, double share) {
  const double at = share * static_cast<double>(sorted.size() - 1);
  const std::size_t low = static_cast<std::size_t>(at);
  const std::size_t high = std::min(low + 1, sorted.size() - 1);
  return sorted[low] + (sorted[high] - sorted[low]) * (at - static_cast<double>(low));
}

std::string Figures(const char* name, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  char text[160];
  std::snprintf(text, sizeof text, "%s: median %.1f ms (p25-p75 %.1f-%.1f ms)", name,
                Quantile(times, 0.5), Quantile(times, 0.25), Quantile(times, 0.75));
  return text;
}

bool CopyInto(const std::string& from, const std::string& to, std::string& error) {
  if (CopyFileW(Wide(from).c_str(), Wide(to).c_str(), FALSE)) return true;
  error = "cannot copy " + from + " to " + to + ": " + os::win32::SystemErrorText(GetLastError());
  return false;
}

}  // namespace

std::vector<std::string> StartTimes(const std::string& bundle, const std::string& scratch,
                                    int rounds) {
  const std::string title = "Program start-up time (" + std::to_string(rounds) +
                            " rounds, one start of quillock.exe and one of start_floor.exe each, "
                            "alternating which goes first)";
  if (GetFileAttributesW(Wide(bundle + "start_floor.exe").c_str()) == INVALID_FILE_ATTRIBUTES)
    return {title + ": not measured, this bundle has no start_floor.exe"};
  std::string error;
  const std::string game = scratch + "game\\";
  try {
    sample::WriteSampleGame(game);
    os::WriteFileAtomically(scratch + "quillock.ini", "[Quillbox]\r\nBaseDir=" + game + "\r\n");
  } catch (const std::exception& e) {
    return {title + ": not measured, " + e.what()};
  }
  if (!CopyInto(bundle + "quillock.exe", scratch + "quillock.exe", error) ||
      !CopyInto(bundle + "start_floor.exe", scratch + "start_floor.exe", error))
    return {title + ": not measured, " + error};

  const std::wstring timer = Wide(bundle + "start_timer.exe");
  const std::wstring folder = Wide(scratch);
  const std::wstring program = Wide(scratch + "quillock.exe");
  const std::wstring floor = Wide(scratch + "start_floor.exe");
  // The first start of each reads the program and the system's DLLs from disk: not counted.
  if (TimeOneStart(timer, program, kProgramCaption, folder, error) < 0 ||
      TimeOneStart(timer, floor, kFloorCaption, folder, error) < 0)
    return {title + ": not measured, " + error};
  std::vector<double> programTimes, floorTimes;
  for (int round = 0; round < rounds; ++round) {
    // Each goes first in every other round, so neither gains from following the other.
    for (int turn = 0; turn < 2; ++turn) {
      const bool programsTurn = (round + turn) % 2 == 0;
      const double ms = TimeOneStart(timer, programsTurn ? program : floor,
                                     programsTurn ? kProgramCaption : kFloorCaption, folder, error);
      if (ms < 0) return {title + ": stopped, " + error};
      (programsTurn ? programTimes : floorTimes).push_back(ms);
    }
  }
  std::sort(programTimes.begin(), programTimes.end());
  std::sort(floorTimes.begin(), floorTimes.end());
  const double medians = Quantile(programTimes, 0.5) / Quantile(floorTimes, 0.5);
  char ratio[128];
  std::snprintf(ratio, sizeof ratio, "ratio of the medians %.3f (target \u2264 %.2f: %s)", medians,
                kTargetRatio, medians <= kTargetRatio ? "met" : "NOT met");
  return {title + ":", "  " + Figures("quillock.exe", programTimes),
          "  " + Figures("start_floor.exe", floorTimes), std::string("  ") + ratio};
}

}  // namespace bundle
