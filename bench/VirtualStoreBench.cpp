// The cost of looking where the game looks: the program's own slot-list refresh (its window on
// the native backend: the file tests of the eight scenarios and the eight save slots, the dates,
// the sixteen labels) on a game folder under Program Files with half of its slots in the
// VirtualStore, against the same refresh with nothing virtualized, which is what the program did
// before it looked. The file tests alone are timed the same way, for reference: there the check
// adds a look-up for every file to one or two. Prints the medians and their ratios with the
// target; it measures, it does not judge.
//
//   virtualstore_bench [ROUNDS]    (default 2000; run under Wine or on Windows)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "os/Os.h"
#include "os/VirtualStore.h"
#include "os/Win32.h"
#include "toolkit/win32/Win32Backend.h"

namespace {

using os::win32::Narrow;
using os::win32::Wide;

constexpr double kTarget = 1.2;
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

template <class Work>
double MedianMicroseconds(int rounds, Work work) {
  std::vector<double> times;
  work();  // the first round pays for the file system's caches
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  wchar_t temp[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, temp);
  if (n == 0 || n >= MAX_PATH) Die("no temporary folder");
  // A protected folder and a VirtualStore of the benchmark's own, in the shape that the system's
  // have: what the program asks for each file is the same.
  const std::string top = Narrow(std::wstring(temp, n)) + "Quillock VirtualStore bench " +
                          std::to_string(GetCurrentProcessId());
  const os::virtualstore::View view{{top + "\\Program Files (x86)"}, top + "\\VirtualStore"};
  const std::string game = top + "\\Program Files (x86)\\Game\\";
  std::vector<std::string> files;
  for (const char* code : {"DA", "DB", "DC", "DD", "DE"})
    files.push_back(game + code + "\\BUSYO.BIN");
  for (const char* code : {"D0", "D1", "D3", "D5"}) files.push_back(game + code + "\\SYSTEM.BIN");
  // Half of the slots saved by the game: two that have originals, two that have none.
  for (const char* code : {"D0", "D3", "D6", "D7"})
    files.push_back(*os::virtualstore::CopyPathOf(game + code + "\\SYSTEM.BIN", view));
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
  app::Unit1Initialization();
  double plain = 0, checked = 0, plainFiles = 0, checkedFiles = 0;
  int before = 0, after = 0;
  {
    tk::Win32Backend backend;
    tk::TApplication application(backend);
    application.SetExeName(top + "\\quillock.exe");
    application.Initialize();
    application.CreateForm(app::Form1);
    auto refresh = [] { app::Form1->RefreshSlotLists(); };
    os::virtualstore::OverrideView(os::virtualstore::View{});
    plain = MedianMicroseconds(rounds, refresh);
    plainFiles = MedianMicroseconds(rounds, [&] { before = Refresh(game); });
    os::virtualstore::OverrideView(view);
    checked = MedianMicroseconds(rounds, refresh);
    checkedFiles = MedianMicroseconds(rounds, [&] { after = Refresh(game); });
    application.DestroyForms();
    app::Form1 = nullptr;
  }
  app::Unit1Finalization();
  Remove(files, top);

  const double ratio = checked / plain;
  std::printf("Slot refresh of the program's window, 16 slots, median of %d rounds:\n", rounds);
  std::printf("  nothing virtualized (before):  %8.1f us\n", plain);
  std::printf("  with the VirtualStore check:   %8.1f us\n", checked);
  std::printf("  ratio %.2f (target at most %.1f): %s\n", ratio, kTarget,
              ratio <= kTarget ? "within target" : "OVER TARGET");
  std::printf("Its file tests alone (%d and %d items present): %.1f us and %.1f us, ratio %.2f\n",
              before, after, plainFiles, checkedFiles, checkedFiles / plainFiles);
  return 0;
}
