// The parts of the file calls that are the same on every system.
#include "os/NativeFile.h"
#include "os/Os.h"

namespace os {

bool FileExists(const std::string& path) {
  try {
    const PathKind kind = ProbeFile(path);
    return kind == PathKind::File || kind == PathKind::Other;
  } catch (const FileError&) {
    return false;
  }
}

bool File::CopyPending() const { return !copyAtFirstWrite_.empty(); }

void File::Close() {
  if (!handle_) return;
  detail::UniqueNativeFile file(handle_.Release());
  detail::CloseReporting(file, "Cannot close", path_);  // a failure leaves it to close unchecked
}

}  // namespace os
