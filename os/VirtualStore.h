// Where a game file is, as the game itself sees it on Windows.
//
// An old game is a 32-bit program without a manifest. Where the system virtualizes files (User
// Account Control, Windows Vista on), such a program that may not write a file under a protected
// folder writes a copy of its own in the user's VirtualStore, and from then on reads that copy
// wherever one exists. This program is 64-bit with a manifest and is never virtualized itself: it
// must look where the game looks. The rule is a pure function of the path and of what the system
// says (os/VirtualStoreWin32.cpp gathers that), so that it is tested on every platform.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os::virtualstore {

// What decides, gathered from the system (not from this process's token: the game runs
// unelevated whatever this program does).
struct View {
  // The folders that the system virtualizes, full paths without a final separator; empty where
  // virtualization is off for the system.
  std::vector<std::string> roots;
  // The user's VirtualStore folder, a full path without a final separator.
  std::string store;
};

// True when the two names are equal as Windows compares file names: ordinal, ignoring case by the
// system's uppercase table (CompareStringOrdinal with ignore case).
bool SameName(std::string_view a, std::string_view b);

// The path of the VirtualStore copy of the file at fullPath (made absolute, with long names), or
// nullopt where the system never virtualizes that file: virtualization off, a path outside every
// virtualized folder (another drive, a network path), an executable kind of file. A "\\?\" prefix
// is looked through; "/" counts as "\".
std::optional<std::string> CopyPathOf(std::string_view fullPath, const View& view);

// The file that the game reads at fullPath: its VirtualStore copy where exists() finds one, else
// the original, as given.
std::string FileToUse(const std::string& fullPath, const View& view,
                      const std::function<bool(const std::string&)>& exists);

// Test seam: the view that the OS layer uses instead of the system's; nullopt gives the system's
// back. On POSIX the system's is empty: nothing is virtualized there.
void OverrideView(std::optional<View> view);

}  // namespace os::virtualstore
