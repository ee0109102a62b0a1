// The temporary files' platform part on POSIX: the listing, the writers' processes, removal.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>

#include "os/TemporaryFiles.h"
#include "os/UniqueHandle.h"

namespace os::detail {

void RemoveUnchecked(const std::string& path) { ::unlink(path.c_str()); }

// POSIX has no comparison of names that ignores case: every file may be one.
std::vector<FolderEntry> FilesThatMayStartWith(const std::string& folder,
                                               const std::string& /*prefix*/) {
  std::vector<FolderEntry> found;
  const UniqueHandle<DIR*, &::closedir> listing(::opendir(folder.c_str()));
  if (!listing) return found;
  using std::chrono::microseconds;
  auto since = [](const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return found;
  while (const dirent* entry = ::readdir(listing.Get())) {
    struct stat st {};
    if (::fstatat(::dirfd(listing.Get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    found.push_back(
        {entry->d_name, std::chrono::duration_cast<microseconds>(since(now) - since(st.st_mtim))});
  }
  return found;
}

unsigned long ThisProcessId() { return static_cast<unsigned long>(::getpid()); }

bool ProcessRunning(unsigned long id) {
  // A pid beyond pid_t names no process; kill() must not see it wrapped to -1 (every process).
  if (id > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

}  // namespace os::detail
