// Load time and peak memory of the settings file reader on large files. Prints figures against
// their targets; it measures, it does not judge.
//
//   1. 20 MB of blank lines (LF line ends, so 20 million lines, each of which a rewrite widens to
//      CR LF);
//   2. 1 MB of ordinary sections of key lines, the program's section last.
//
// "load" is what the program does at start: read the whole file, then the three reads of its own
// section. "rewrite" sets one value and builds the text that a write puts on disk. Peak memory is
// the growth of the resident set over what the process held before (Linux: VmHWM, reset through
// /proc/self/clear_refs). Targets: peak memory at most 3x the file size, the 20 MB load in at
// most 0.5 s.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/IniDocument.h"
#include "os/Os.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:"), or -1.
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  return -1;
}

// Makes the peak resident set the current one, so that the next peak is this step's own.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// Writes the file in small blocks, so that making it leaves nothing resident.
void WriteFile(const fs::path& path, const std::function<bool(std::string&)>& nextBlock) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block;
  while (nextBlock(block)) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    block.clear();
  }
  if (!out) {
    std::fprintf(stderr, "settings_bench: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The processor time of this process, which other work on a shared machine stretches less than
// the time on the clock.
double CpuMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

volatile std::size_t g_sink = 0;  // keeps the results of the reads alive

void Measure(const char* name, const fs::path& path) {
  const double megabytes = static_cast<double>(fs::file_size(path)) / 1e6;
  std::vector<double> loadMs, rewriteMs, loadCpuMs, rewriteCpuMs;
  long loadPeakKb = -1, rewritePeakKb = -1;
  for (int round = 0; round < kRounds; ++round) {
    const bool measureMemory = round == 0 && ResetPeak();
    const long before = StatusKb("VmRSS:");
    const double startCpu = CpuMilliseconds();
    const Clock::time_point start = Clock::now();
    std::string contents;
    if (!os::ReadWholeFile(path.string(), contents, std::numeric_limits<std::uint64_t>::max())) {
      std::fprintf(stderr, "settings_bench: %s is gone\n", path.c_str());
      std::exit(1);
    }
    app::IniDocument doc = app::IniDocument::Parse(std::move(contents));
    for (const char* key : {"BaseDir", "Scenario", "SaveData"})
      g_sink = g_sink + doc.Find("Quillbox", key).value_or("").size();
    const Clock::time_point loaded = Clock::now();
    const double loadedCpu = CpuMilliseconds();
    if (measureMemory) loadPeakKb = StatusKb("VmHWM:") - before;
    doc.Set("Quillbox", "Scenario", "3");
    const std::string text = doc.Text();
    g_sink = g_sink + text.size();
    const Clock::time_point rewritten = Clock::now();
    const double rewrittenCpu = CpuMilliseconds();
    if (measureMemory) rewritePeakKb = StatusKb("VmHWM:") - before;
    loadMs.push_back(Milliseconds(loaded - start));
    rewriteMs.push_back(Milliseconds(rewritten - loaded));
    loadCpuMs.push_back(loadedCpu - startCpu);
    rewriteCpuMs.push_back(rewrittenCpu - loadedCpu);
  }
  std::printf("  %s (%.1f MB), median of %d:\n", name, megabytes, kRounds);
  auto memory = [megabytes](long kb) {
    if (kb < 0) return std::string("peak memory not measurable here");
    const double grown = static_cast<double>(kb) * 1024 / 1e6;
    char text[96];
    std::snprintf(text, sizeof text, "peak memory +%.1f MB = %.2fx the file", grown,
                  grown / megabytes);
    return std::string(text);
  };
  std::printf("    load     %8.1f ms (processor %.1f ms), %s\n", Median(loadMs), Median(loadCpuMs),
              memory(loadPeakKb).c_str());
  std::printf("    rewrite  %8.1f ms (processor %.1f ms), %s (document and new text together)\n",
              Median(rewriteMs), Median(rewriteCpuMs), memory(rewritePeakKb).c_str());
}

}  // namespace

int main() {
  const fs::path folder =
      fs::temp_directory_path() / ("quillock-settings-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);

  const fs::path blank = folder / "blank.ini";
  std::size_t written = 0;
  WriteFile(blank, [&written](std::string& block) {
    if (written >= 20'000'000) return false;
    block.assign(std::min<std::size_t>(1 << 16, 20'000'000 - written), '\n');
    written += block.size();
    return true;
  });

  const fs::path sections = folder / "sections.ini";
  int section = 0;
  std::size_t size = 0;
  WriteFile(sections, [&](std::string& block) {
    if (size >= 1'000'000) {
      if (section < 0) return false;
      block = "[Quillbox]\r\nBaseDir=C:\\Games\\Quill\\\r\nScenario=1\r\nSaveData=2\r\n";
      section = -1;
      return true;
    }
    block = "[Section " + std::to_string(section) + "]\r\n";
    for (int key = 0; key < 10; ++key)
      block += "Key" + std::to_string(key) + " = value " + std::to_string(key) + " of section " +
               std::to_string(section) + "\r\n";
    block += "; a comment\r\n\r\n";
    size += block.size();
    ++section;
    return true;
  });

  std::printf(
      "settings file load (native; targets: peak memory at most 3x the file size, the "
      "20 MB load in at most 500 ms)\n");
  // The small file first: after a large block is freed, the allocator keeps later blocks of
  // that size in memory that is resident already, and the growth would not show.
  Measure("ordinary sections", sections);
  Measure("blank lines", blank);
  fs::remove_all(folder);
  return 0;
}
