// The game's view of its files for the OS layer: the rule over what the system says, or over the
// view that a test sets.
#include "os/gameview/GameView.h"

#include <cstdio>
#include <utility>

#include "os/FileErrors.h"
#include "os/NativeFile.h"
#include "os/Paths.h"

namespace os {

namespace {
std::optional<virtualstore::View>& Override() {
  static std::optional<virtualstore::View> view;
  return view;
}
thread_local virtualstore::FoldersSeen* foldersSeenHere = nullptr;
}  // namespace

namespace virtualstore {

OneLookPerFolder::OneLookPerFolder() : outer_(std::exchange(foldersSeenHere, &seen_)) {}

OneLookPerFolder::~OneLookPerFolder() { foldersSeenHere = outer_; }

void OverrideView(std::optional<View> view) { Override() = std::move(view); }

}  // namespace virtualstore

namespace detail {

GameFile AsTheGameSeesIt(const std::string& path) {
  if (HasZeroByte(path)) return {path, std::nullopt};
  const std::optional<virtualstore::View>& override = Override();
  static const std::vector<std::string> systemRoots =
      SystemVirtualizes() ? SystemProtectedFolders() : std::vector<std::string>();
  const std::vector<std::string>& roots = override ? override->roots : systemRoots;
  if (roots.empty()) return {path, std::nullopt};
  // A path already in its full form is compared as it is: a game elsewhere costs no call.
  const std::string full = AlreadyFull(path) ? path : FullLongPath(path);
  if (!override && !virtualstore::UnderVirtualizedFolder(full, roots)) return {path, std::nullopt};
  const virtualstore::Lookups lookups{IsFileAt, FoldersIn, foldersSeenHere};
  if (override) return virtualstore::FileToUse(path, full, *override, lookups);
  // Asked at the first path below a virtualized folder, not at the program's start.
  static const virtualstore::View system = SystemVirtualStoreView(systemRoots);
  return virtualstore::FileToUse(path, full, system, lookups);
}

namespace {

std::string TimeText(const LocalDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

}  // namespace

void RefuseWhereTheFilesSayOtherwise(const std::string& path, const GameFile& game) {
  const bool virtualized = game.copy && game.used == *game.copy;
  const std::optional<std::string>& copy = virtualized ? game.copy : game.unusedCopy;
  if (!copy) return;
  const std::optional<WriteTime> original = WriteTimeAt(path), copied = WriteTimeAt(*copy);
  if (!original || !copied) return;  // only one of the two is there
  const WriteTime& unused = virtualized ? *original : *copied;
  const WriteTime& used = virtualized ? *copied : *original;
  if (unused.order <= used.order) return;
  throw FileError(
      FileError::Kind::Other, 0, game.used,
      "Cannot rewrite \"" + game.used + "\": this save is there twice, and the one that the game " +
          (virtualized ? "is taken to use (its VirtualStore copy)"
                       : "is taken to use (the original)") +
          " is older than the other:\n\"" + path + "\" written " + TimeText(original->local) +
          "\n\"" + *copy + "\" (the VirtualStore copy) written " + TimeText(copied->local) +
          "\nSo the game last saved where this program does not look. Check the game's "
          "compatibility settings (\"Run this program as an administrator\", a compatibility "
          "mode), "
          "how the game is started (a shortcut or a launcher set to run as administrator), and "
          "which of the two saves the game shows. Nothing was written.");
}

}  // namespace detail

}  // namespace os
