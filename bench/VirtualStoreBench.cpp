// The cost of looking where the game looks: the program's own slot-list refresh (its window on
// the native backend: the file tests of the eight scenarios and the eight save slots, the dates,
// the sixteen labels) against the same refresh with nothing virtualized, which is what the program
// did before it looked, in three cases: a game outside the virtualized folders (a comparison of
// names, no look-up), a game under Program Files with no VirtualStore folder of its own (one
// look-up for that folder in each refresh) and a game with half of its slots in the VirtualStore
// (its folders and then its files looked up one by one). The file tests alone are timed the same
// way in the last case, for reference. Prints the medians and their ratios with the targets; it
// measures, it does not judge.
//
//   virtualstore_bench [ROUNDS]    (default 1000; run under Wine or on Windows)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "os/Os.h"
#include "os/Win32.h"
#include "os/gameview/VirtualStore.h"
#include "toolkit/win32/Win32Backend.h"

namespace {

using os::win32::Narrow;
using os::win32::Wide;

const char* const kScenarios[] = {"DA", "DB", "DC", "DD", "DE", "DF", "DG", "DN"};
const char* const kSlots[] = {"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7"};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "virtualstore_bench: %s (error %lu)\n", what.c_str(), GetLastError());
  std::exit(1);
}

void MakeFolders(const std::string& path) {
  for (std::size_t slash = path.find('\\', 3); slash != std::string::npos;
       slash = path.find('\\', slash + 1))
    if (!CreateDirectoryW(Wide(path.substr(0, slash)).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      Die("cannot create " + path.substr(0, slash));
}

void WriteEmpty(const std::string& path) {
  MakeFolders(path);
  const os::win32::UniqueFileHandle file(CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                     nullptr));
  if (!file) Die("cannot write " + path);
}

// Removes what the benchmark wrote: the files it names and then their folders, deepest first.
void Remove(const std::vector<std::string>& files, const std::string& top) {
  std::vector<std::string> folders;
  for (const std::string& file : files) {
    DeleteFileW(Wide(file).c_str());  // unchecked: a leftover of a benchmark harms nothing
    for (std::string folder = file.substr(0, file.find_last_of('\\')); folder.size() > top.size();
         folder = folder.substr(0, folder.find_last_of('\\')))
      folders.push_back(folder);
  }
  std::sort(folders.begin(), folders.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  folders.push_back(top);
  for (const std::string& folder : folders) RemoveDirectoryW(Wide(folder).c_str());
}

// The file tests of one refresh; the count of present items keeps the work from being dropped.
int Refresh(const std::string& game) {
  int present = 0;
  for (const char* code : kScenarios) present += os::FileExists(game + code + "\\BUSYO.BIN");
  for (const char* code : kSlots) {
    const std::string system = game + code + "\\SYSTEM.BIN";
    if (os::FileExists(system) && os::LastWriteTime(system)) ++present;
  }
  return present;
}

// One thing timed: work, with the OS layer seeing view.
struct Timed {
  const os::virtualstore::View* view;
  std::function<void()> work;
};

// The median time of each, in microseconds. They take turns round by round, so that a load that
// comes and goes (other programs of the machine) meets all of them alike. Each turn times the
// second of two calls: the first pays for the file system's caches and brings the labels to what
// this view shows, as a refresh of the running program finds them.
std::vector<double> MedianMicroseconds(int rounds, const std::vector<Timed>& timed) {
  std::vector<std::vector<double>> times(timed.size());
  for (int i = 0; i < rounds; ++i) {
    for (std::size_t t = 0; t < timed.size(); ++t) {
      os::virtualstore::OverrideView(*timed[t].view);
      timed[t].work();
      const auto start = std::chrono::steady_clock::now();
      timed[t].work();
      times[t].push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count());
    }
  }
  std::vector<double> medians;
  for (std::vector<double>& each : times) {
    std::sort(each.begin(), each.end());
    medians.push_back(each[each.size() / 2]);
  }
  return medians;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  wchar_t temp[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, temp);
  if (n == 0 || n >= MAX_PATH) Die("no temporary folder");
  // A protected folder and a VirtualStore of the benchmark's own, in the shape that the system's
  // have: what the program asks for each file is the same.
  const std::string top = Narrow(std::wstring(temp, n)) + "Quillock VirtualStore bench " +
                          std::to_string(GetCurrentProcessId());
  const std::string game = top + "\\Program Files (x86)\\Game\\";
  // The system's VirtualStore holds the copies of another game too, so that the folder of the
  // virtualized folder is there in every case.
  const std::string other = top + "\\Program Files (x86)\\Other\\D0\\SYSTEM.BIN";
  const os::virtualstore::View withCopies{{top + "\\Program Files (x86)"}, top + "\\VirtualStore"};
  const os::virtualstore::View withoutCopies{withCopies.roots, top + "\\Empty VirtualStore"};
  const os::virtualstore::View elsewhere{{top + "\\Program Files"}, withCopies.store};
  std::vector<std::string> files;
  for (const char* code : {"DA", "DB", "DC", "DD", "DE"})
    files.push_back(game + code + "\\BUSYO.BIN");
  for (const char* code : {"D0", "D1", "D3", "D5"}) files.push_back(game + code + "\\SYSTEM.BIN");
  // Half of the slots saved by the game: two that have originals, two that have none.
  for (const char* code : {"D0", "D3", "D6", "D7"})
    files.push_back(*os::virtualstore::CopyPathOf(game + code + "\\SYSTEM.BIN", withCopies));
  for (const auto* view : {&withCopies, &withoutCopies})
    files.push_back(*os::virtualstore::CopyPathOf(other, *view));
  for (const std::string& file : files) WriteEmpty(file);

  // The program's window, its settings file beside a stand-in for its own path.
  const std::string settings = top + "\\quillock.ini";
  {
    const os::win32::UniqueFileHandle file(CreateFileW(Wide(settings).c_str(), GENERIC_WRITE, 0,
                                                       nullptr, CREATE_ALWAYS,
                                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    const std::string text = "[Quillbox]\r\nBaseDir=" + game + "\r\n";
    DWORD done = 0;
    if (!file ||
        !WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &done, nullptr))
      Die("cannot write " + settings);
  }
  files.push_back(settings);
  struct Case {
    const char* name;
    const os::virtualstore::View* view;
    double target;
    double median = 0;
  };
  Case cases[] = {{"game outside the virtualized folders", &elsewhere, 1.05},
                  {"game under Program Files, no VirtualStore folder for it", &withoutCopies, 1.1},
                  {"game with copies in the VirtualStore", &withCopies, 2.2}};
  app::Unit1Initialization();
  double plain = 0, plainFiles = 0, checkedFiles = 0;
  int before = 0, after = 0;
  {
    tk::Win32Backend backend;
    tk::TApplication application(backend);
    application.SetExeName(top + "\\quillock.exe");
    application.Initialize();
    application.CreateForm(app::Form1);
    const std::function<void()> refresh = [] { app::Form1->RefreshSlotLists(); };
    const os::virtualstore::View nothing;
    const std::vector<double> medians =
        MedianMicroseconds(rounds, {{&nothing, refresh},
                                    {cases[0].view, refresh},
                                    {cases[1].view, refresh},
                                    {cases[2].view, refresh},
                                    {&nothing, [&] { before = Refresh(game); }},
                                    {&withCopies, [&] { after = Refresh(game); }}});
    plain = medians[0];
    for (std::size_t i = 0; i < std::size(cases); ++i) cases[i].median = medians[i + 1];
    plainFiles = medians[4];
    checkedFiles = medians[5];
    os::virtualstore::OverrideView(std::nullopt);
    application.DestroyForms();
    app::Form1 = nullptr;
  }
  app::Unit1Finalization();
  Remove(files, top);

  std::printf(
      "Slot refresh of the program's window, 16 slots, median of %d rounds, the cases taking "
      "turns:\n",
      rounds);
  std::printf("  nothing virtualized (before): %8.1f us\n", plain);
  for (const Case& c : cases) {
    const double ratio = c.median / plain;
    std::printf("  %s: %.1f us\n    ratio %.2f (target \xE2\x89\xA4 %.2f): %s\n", c.name, c.median,
                ratio, c.target, ratio <= c.target ? "within target" : "OVER TARGET");
  }
  std::printf(
      "Its file tests alone, the game with copies, one at a time (%d and %d items present): "
      "%.1f us and %.1f us, ratio %.2f\n",
      before, after, plainFiles, checkedFiles, checkedFiles / plainFiles);
  return 0;
}
