// Nothing is virtualized on POSIX; tests bring their own view (virtualstore::OverrideView). With no
// folder to virtualize, the rest of the view is never asked for.
#include <dirent.h>
#include <sys/stat.h>

#include "os/Paths.h"
#include "os/UniqueHandle.h"
#include "os/gameview/GameView.h"

namespace os::detail {

bool SystemVirtualizes() { return false; }
std::vector<std::string> SystemProtectedFolders() { return {}; }
virtualstore::View SystemVirtualStoreView(std::vector<std::string> roots) {
  return {std::move(roots), {}, {}};
}

std::optional<std::vector<std::string>> FoldersIn(const std::string& folder) {
  const std::string native = SystemPath(folder);
  const UniqueHandle<DIR*, &::closedir> listing(::opendir(native.c_str()));
  if (!listing) return std::nullopt;
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(listing.Get())) {
    const std::string name = entry->d_name;
    struct stat st {};
    if (name != "." && name != ".." && ::stat((native + "/" + name).c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode))
      folders.push_back(name);
  }
  return folders;
}

}  // namespace os::detail
