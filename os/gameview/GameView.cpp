// The game's view of its files for the OS layer: the rule over what the system says, or over the
// view that a test sets.
#include "os/gameview/GameView.h"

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

}  // namespace detail

}  // namespace os
