// The parts of the file calls that are the same on every system.
#include "os/FileErrors.h"
#include "os/NativeFile.h"
#include "os/Os.h"
#include "os/TestSeams.h"
#include "os/gameview/GameView.h"

namespace os {

bool FileExists(const std::string& path) {
  try {
    const PathKind kind = ProbeFile(path);
    return kind == PathKind::File || kind == PathKind::Other;
  } catch (const FileError&) {
    return false;
  }
}

std::optional<LocalDateTime> LastWriteTime(const std::string& given) {
  if (detail::HasZeroByte(given) || detail::ShouldFail(FileOperation::Read, given))
    return std::nullopt;
  const auto written = detail::WriteTimeAt(detail::AsTheGameSeesIt(given).used);
  if (!written) return std::nullopt;
  return written->local;
}

bool File::CopyPending() const { return !copyAtFirstWrite_.empty(); }

void File::Close() {
  if (!handle_) return;
  detail::UniqueNativeFile file(handle_.Release());
  detail::CloseReporting(file, "Cannot close", path_);  // a failure leaves it to close unchecked
}

}  // namespace os
