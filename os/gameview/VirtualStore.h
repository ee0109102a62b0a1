// Where a game file is, as the game itself sees it on Windows.
//
// An old game is a 32-bit program without a manifest. Where the system virtualizes files (User
// Account Control, Windows Vista on), such a program that may not write a file under a protected
// folder writes a copy of its own in the user's VirtualStore, and from then on reads that copy
// wherever one exists. This program is 64-bit with a manifest and is never virtualized itself: it
// must look where the game looks. The rule is a pure function of the path and of what the system
// says (os/gameview/SystemViewWin32.cpp gathers that), so that it is tested on every platform.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace os::virtualstore {

// What decides, gathered from the system (not from this process's token: the game runs as the
// user of the desktop, elevated or not as its own compatibility flags say, whatever this program
// does).
struct View {
  // The folders that the system virtualizes, full paths without a final separator; empty where
  // virtualization is off for the system.
  std::vector<std::string> roots;
  // The player's VirtualStore folder, a full path without a final separator.
  std::string store;
  // The programs that run elevated or unvirtualized (os/gameview/HowTheGameRuns.h), full paths
  // as the compatibility flags name them: a game started from one of them uses the originals.
  std::vector<std::string> programsUsingOriginals = {};
};

// True when fullPath lies below one of roots: the one question asked of every path, a comparison
// of names with no look-up.
bool UnderVirtualizedFolder(std::string_view fullPath, const std::vector<std::string>& roots);

// The path of the VirtualStore copy of the file at fullPath (made absolute, with long names), or
// nullopt where the system never virtualizes that file: virtualization off, a path outside every
// virtualized folder (another drive, a network path), an executable kind of file, a game that uses
// the originals (one of programsUsingOriginals in the file's folder or a folder above it inside
// the virtualized folder). A "\\?\" or "\\.\" prefix is looked through; "/" counts as "\".
std::optional<std::string> CopyPathOf(std::string_view fullPath, const View& view);

// A game file as the game sees it.
struct GameFile {
  // The path that an operation on the file uses: the VirtualStore copy where one exists, else
  // the path as the caller gave it. Every error names it.
  std::string used;
  // Where the system keeps the game's copy of this file, where it virtualizes the file at all.
  std::optional<std::string> copy;
  // Where the copy would be, for a game that the view takes to use the originals: a copy there
  // was made by an earlier run that the system virtualized.
  std::optional<std::string> unusedCopy = std::nullopt;
};

// The folders in each VirtualStore folder that a burst of file tests listed; nullopt where that
// folder was not there.
struct FolderHash {
  using is_transparent = void;  // looked up by a part of a path, without a copy of it
  std::size_t operator()(std::string_view path) const {
    return std::hash<std::string_view>()(path);
  }
};
using FoldersSeen = std::unordered_map<std::string, std::optional<std::vector<std::string>>,
                                       FolderHash, std::equal_to<>>;

// What FileToUse asks of the file system.
struct Lookups {
  std::function<bool(const std::string&)> isFile;  // a file, not a folder, at the path
  // The names of the folders in a folder; nullopt where that folder is not there.
  std::function<std::optional<std::vector<std::string>>(const std::string&)> foldersIn;
  // Shared by the calls of one burst (OneLookPerFolder), else null: then only the copy itself is
  // looked up.
  FoldersSeen* seen = nullptr;
};

// The one rule of the game's view: the file that the game uses at path (fullPath: the same made
// absolute, with long names), its VirtualStore copy where one exists, else the original as given.
// With lookups.seen, the copy's folders are listed first, from the one below the virtualized
// folder's down, each once for the whole burst: below a folder that is missing there is no copy,
// and no file needs a look-up.
GameFile FileToUse(const std::string& path, const std::string& fullPath, const View& view,
                   const Lookups& lookups);

// While one lives, the OS layer's calls on this thread list each VirtualStore folder once instead
// of looking up a folder for each file: for a burst of file tests that may see the folders as they
// were at its start (the slot lists' refresh). Files are looked up at every call, and nothing is
// kept beyond the burst, so a copy that the game makes while this program runs is seen at the next
// refresh.
class OneLookPerFolder {
 public:
  OneLookPerFolder();
  ~OneLookPerFolder();
  OneLookPerFolder(const OneLookPerFolder&) = delete;
  OneLookPerFolder& operator=(const OneLookPerFolder&) = delete;

 private:
  FoldersSeen seen_;
  FoldersSeen* outer_;
};

// What the system tells of the user of the desktop (the account the game is started from), where
// it is another account than this program's.
struct DesktopUser {
  std::string sid;           // signed in to the session; empty where it could not be told
  bool hiveLoaded = false;   // that user's registry hive (HKEY_USERS\<sid>) could be opened
  std::string profile;       // that user's profile folder; empty where not found
  std::string localAppData;  // that user's shell folder "Local AppData", unexpanded; may be empty
};

// The Local AppData folder of the desktop's user, whose VirtualStore and compatibility flags are
// the game's, where that user is not this program's own account (Quillock run as administrator
// with another account's password); nullopt where this program's own account is the player, and
// where the system did not tell enough: then this program's own folder and flags are used.
std::optional<std::string> DesktopUsersLocalAppData(std::string_view ownSid,
                                                    const DesktopUser& desktop);

// Test seam: the view that the OS layer uses instead of the system's; nullopt gives the system's
// back. On POSIX the system's is empty: nothing is virtualized there.
void OverrideView(std::optional<View> view);

}  // namespace os::virtualstore
