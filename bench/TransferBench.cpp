// Speed of the name transfer against plain system calls doing the same file work. Prints median
// times and their ratios with the targets; it measures, it does not judge.
//
//   1. a pass that rewrites all 1024 names, against the same record-by-record reads and writes
//      made with open/pread/pwrite directly (target: at most 1.3);
//   2. that pass with 10^6 protected names, against the pass with none (target: at most 1.2);
//   3. loading a protected-name file of 10^6 records, against one plain read of that file (no
//      target: the load also indexes the names; 4 gives the targets);
//   4. the CPU time to load and index a protected-name file of 10^6 distinct names (target: at
//      most 1 s) and of 10^4 (target: at most 10 ms), in fresh memory as the program loads once;
//   5. loading and first looking up a file of 10^6 copies of one name, against one of 10^5
//      copies, per copy (target: at most 3; linear time gives 1 to 2 with the caches, quadratic
//      about 10).
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "transfer/NameTransfer.h"
#include "transfer/ProtectedNames.h"

namespace {

namespace fs = std::filesystem;

constexpr int kOfficers = 1024;
constexpr int kProtected = 1000000;

void Die(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Die("write " + path.string());
}

std::string RandomBytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(0x21 + rng() % 0x5E);
  return s;
}

long MinorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

long g_faults = 0;                         // page faults of the last timed run
std::pair<double, double> g_medianFaults;  // of the last comparison

double Seconds(const std::function<void()>& f) {
  const long faults = MinorFaults();
  const auto start = std::chrono::steady_clock::now();
  f();
  const auto end = std::chrono::steady_clock::now();
  g_faults = MinorFaults() - faults;
  return std::chrono::duration<double>(end - start).count();
}

// The CPU time of this process so far.
double CpuSeconds() {
  timespec t{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) Die("clock_gettime");
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs a and b alternately, so a load that comes and goes hits both alike; returns both medians.
std::pair<double, double> Compare(
    int rounds, const std::function<void()>& a, const std::function<void()>& b,
    const std::function<void()>& beforeEach = [] {}) {
  std::vector<double> ta, tb, fa, fb;
  for (int i = 0; i < 3; ++i) {  // warm the page cache and the allocator
    beforeEach();
    a();
    beforeEach();
    b();
  }
  for (int i = 0; i < rounds; ++i) {
    beforeEach();
    ta.push_back(Seconds(a));
    fa.push_back(static_cast<double>(g_faults));
    beforeEach();
    tb.push_back(Seconds(b));
    fb.push_back(static_cast<double>(g_faults));
  }
  g_medianFaults = {Median(fa), Median(fb)};
  return {Median(ta), Median(tb)};
}

// A target of 0 reports the ratio without one.
void Report(const char* title, const char* nameA, const char* nameB,
            std::pair<double, double> times, double target) {
  const double ratio = times.first / times.second;
  std::printf("%s\n  %-34s %9.3f ms\n  %-34s %9.3f ms\n", title, nameA, times.first * 1e3, nameB,
              times.second * 1e3);
  if (target > 0) {
    std::printf("  ratio %.2f (target at most %.1f: %s)\n", ratio, target,
                ratio <= target ? "within target" : "OVER TARGET");
  } else {
    std::printf("  ratio %.2f (no target)\n", ratio);
  }
  std::printf("  (median page faults per run: %.0f vs %.0f)\n\n", g_medianFaults.first,
              g_medianFaults.second);
}

// The same file work as a worst-case pass, with plain system calls: both files opened, each
// record read from both, the name replaced and the record written back, the save file flushed.
void RawPass(const std::string& scenarioPath, const std::string& savePath) {
  const int scenario = ::open(scenarioPath.c_str(), O_RDWR | O_CLOEXEC);
  const int save = ::open(savePath.c_str(), O_RDWR | O_CLOEXEC);
  if (scenario < 0 || save < 0) Die("open");
  char s[32], v[32];
  for (int i = 0; i < kOfficers; ++i) {
    const off_t at = static_cast<off_t>(i) * 32;
    if (::pread(scenario, s, 32, at) != 32 || ::pread(save, v, 32, at) != 32) Die("pread");
    if (std::memcmp(s, v, 12) == 0) continue;
    std::memcpy(v, s, 9);
    v[9] = '\x8E';
    v[10] = '\x6B';
    v[11] = '\0';
    if (::pwrite(save, v, 32, at) != 32) Die("pwrite");
  }
  // A pass makes the save file durable before it reports success.
  if (::fsync(save) != 0) Die("fsync");
  ::close(scenario);
  if (::close(save) != 0) Die("close");
}

std::string PlainRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die("open");
  struct stat st {};
  if (::fstat(fd, &st) != 0) Die("fstat");
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n <= 0) Die("read");
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 41;
  std::mt19937 rng(2024);
  const fs::path root = fs::temp_directory_path() / ("quillock-bench-" + std::to_string(getpid()));
  fs::create_directories(root / "DA");
  fs::create_directories(root / "D0");
  fs::create_directories(root / "DP");

  // Officer files whose names all differ, so every pass rewrites every record; the rewritten
  // names keep differing (they carry the mark), so each repetition is the worst case again.
  std::string scenario, save;
  for (int i = 0; i < kOfficers; ++i) {
    std::string name = RandomBytes(rng, 12);
    if (i % 2) name[6] = ' ';
    scenario += name + RandomBytes(rng, 20);
    save += RandomBytes(rng, 32);
  }
  Write(root / "DA" / "BUSYO.BIN", scenario);
  Write(root / "D0" / "BUSYO.BIN", save);
  std::string protectedFile;
  protectedFile.reserve(std::size_t{kProtected} * 32);
  for (int i = 0; i < kProtected; ++i) protectedFile += RandomBytes(rng, 32);
  Write(root / "DP" / "RBNAM.BIN", protectedFile);

  const std::string folder = root.string() + "/";
  const std::string scenarioFolder = folder + "DA/";
  const std::string saveFolder = folder + "D0/";
  const transfer::Notice quiet = [](const std::string&) {};
  auto pass = [&] { transfer::TransferNames(scenarioFolder, saveFolder, quiet); };

  std::printf("transfer_bench: median of %d alternating runs each\n\n", rounds);

  // The program creates the list once at start; here each measurement swaps in the list it needs.
  auto none = std::make_unique<transfer::ProtectedNameList>();
  auto big = std::make_unique<transfer::ProtectedNameList>();
  auto use = [](std::unique_ptr<transfer::ProtectedNameList>& list,
                const std::function<void()>& f) {
    transfer::ProtectedNames = std::move(list);
    f();
    list = std::move(transfer::ProtectedNames);
  };

  Report("1. worst-case pass (1024 names rewritten) vs raw system calls", "TransferNames",
         "open/pread/pwrite",
         Compare(
             rounds, [&] { use(none, pass); },
             [&] { RawPass(scenarioFolder + "BUSYO.BIN", saveFolder + "BUSYO.BIN"); }),
         1.3);

  const std::string rbnam = folder + "DP/RBNAM.BIN";
  use(big, [&] { transfer::LoadProtectedNames(rbnam); });
  std::printf("(%zu protected names loaded)\n\n", big->Names().size());
  Report("2. pass with 10^6 protected names vs none", "10^6 protected names", "no protected names",
         Compare(
             rounds, [&] { use(big, pass); }, [&] { use(none, pass); }),
         1.2);
  big.reset();

  // How fast memory comes depends on the allocator's state: fresh pages from the system cost a
  // page fault each, reused ones nothing. So both sides are measured in both states: fresh (as
  // in the program, which loads once) and reused (the pure work).
  std::size_t sink = 0;
  auto load = [&] {
    transfer::LoadProtectedNames(rbnam);
    sink += transfer::ProtectedNames->Names().size();
  };
  auto plainRead = [&] { sink += PlainRead(rbnam).size(); };
  auto freshList = [] {
    transfer::ProtectedNames = std::make_unique<transfer::ProtectedNameList>();
  };
  const int loadRounds = std::max(5, rounds / 4);
  // Big blocks always come from and go back to the system, or stay with the process for reuse.
  const auto freshBlocks = [] {
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  };
  const auto reusedBlocks = [] {
    ::mallopt(M_MMAP_THRESHOLD, 1 << 30);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
  };
  freshBlocks();
  // Memory freed before (the index of the passes above) would serve the next blocks unless it
  // goes back to the system first.
  auto freshListFreshMemory = [&] {
    freshList();
    ::malloc_trim(0);
  };
  Report("3a. LoadProtectedNames of 10^6 records vs one plain read, fresh memory",
         "LoadProtectedNames", "open/fstat/read/close",
         Compare(loadRounds, load, plainRead, freshListFreshMemory), 0);

  reusedBlocks();
  Report("3b. the same, memory reused", "LoadProtectedNames", "open/fstat/read/close",
         Compare(loadRounds, load, plainRead, freshList), 0);

  // Load and index against their absolute targets, in fresh memory again.
  const std::string smallRbnam = folder + "DP/RBNAM10000.BIN";
  Write(smallRbnam, protectedFile.substr(0, std::size_t{kProtected / 100} * 32));
  // Other work on a shared machine stretches the wall time; the CPU time of this process is what
  // the load itself costs, and what the target is judged on.
  auto loadAndIndex = [&](const char* title, const std::string& path, int runs, double target) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs + 1; ++i) {  // the first warms the page cache
      freshListFreshMemory();
      const double cpuBefore = CpuSeconds();
      const double t = Seconds([&] { transfer::LoadProtectedNames(path); });
      const double c = CpuSeconds() - cpuBefore;
      sink += transfer::ProtectedNames->Names().size();
      if (i > 0) {
        wall.push_back(t);
        cpu.push_back(c);
      }
    }
    const double median = Median(cpu);
    std::printf("  %-26s CPU %9.3f ms, wall %9.3f ms (target at most %.0f ms: %s)\n", title,
                median * 1e3, Median(wall) * 1e3, target * 1e3,
                median <= target ? "within target" : "OVER TARGET");
  };
  freshBlocks();
  std::printf("4. load and index of a protected-name file, fresh memory, median of %d\n",
              loadRounds);
  loadAndIndex("10^6 distinct names", rbnam, loadRounds, 1.0);
  loadAndIndex("10^4 distinct names", smallRbnam, loadRounds, 0.010);
  std::printf("\n");
  reusedBlocks();

  // A file of blank records holds one name many times over. Loading and indexing it takes time
  // in proportion to its records: per copy, ten times the copies take about as long as a tenth,
  // somewhat longer as the larger file no longer fits in the caches; a load quadratic in the
  // copies would take ten times as long per copy.
  const std::string oneName = RandomBytes(rng, 32);
  auto repeatedFile = [&](int copies) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(copies) * 32);
    for (int i = 0; i < copies; ++i) bytes += oneName;
    const std::string path = folder + "DP/REPEATED" + std::to_string(copies) + ".BIN";
    Write(path, bytes);
    return [&sink, path] {
      transfer::LoadProtectedNames(path);
      sink += transfer::IsProtectedName(std::string(12, 'x'));
    };
  };
  auto perMillion =
      Compare(loadRounds, repeatedFile(kProtected), repeatedFile(kProtected / 10), freshList);
  perMillion.second *= 10;
  Report("5. load and first look-up of one name repeated, per 10^6 copies: 10^6 vs 10^5 copies",
         "10^6 copies", "10^5 copies, times 10", perMillion, 3.0);
  transfer::ProtectedNames.reset();

  std::error_code ec;
  fs::remove_all(root, ec);
  return sink == 0 ? 1 : 0;
}
