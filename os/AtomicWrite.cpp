// The settings rewrite, once for every system, over the steps that os/OsInternal.h declares.
#include <atomic>
#include <cctype>
#include <string>

#include "os/Os.h"
#include "os/OsInternal.h"

namespace os {

namespace {

using detail::FolderEntry;
using detail::RewriteTarget;

constexpr std::string_view kTempMarker = ".tmp-";

// The writer's process id when name is "<target>.tmp-<pid>-<n>", the naming below; else 0.
unsigned long TempWriter(std::string_view name, std::string_view target) {
  if (name.size() <= target.size() + kTempMarker.size() ||
      name.substr(0, target.size()) != target ||
      name.substr(target.size(), kTempMarker.size()) != kTempMarker)
    return 0;
  const std::string_view rest = name.substr(target.size() + kTempMarker.size());
  const auto dash = rest.find('-');
  auto digits = [](std::string_view s) {
    if (s.empty() || s.size() > 10) return false;
    for (const char c : s)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  if (dash == std::string_view::npos || !digits(rest.substr(0, dash)) ||
      !digits(rest.substr(dash + 1)))
    return 0;
  return std::stoul(std::string(rest.substr(0, dash)));
}

// A rewrite killed before its move leaves its temporary file behind, as large as the settings.
// Such a file is removed once its writer is gone, or once nothing has written to it for a
// minute (its process id may be another program's by now); a writer that is still at work is
// never disturbed.
void RemoveLeftovers(const RewriteTarget& target) {
  constexpr std::int64_t kAbandonedAfterSeconds = 60;
  for (const FolderEntry& entry :
       detail::FilesStartingWith(target.folder, target.name + std::string(kTempMarker))) {
    const unsigned long writer = TempWriter(entry.name, target.name);
    if (writer == 0) continue;
    if (entry.secondsSinceWrite >= kAbandonedAfterSeconds || !detail::ProcessRunning(writer))
      detail::RemoveUnchecked(target.folder + entry.name);
  }
}

}  // namespace

void WriteFileAtomically(const std::string& given, std::string_view contents) {
  const std::string path = detail::AsTheGameSeesIt(given).used;
  // Refuse wherever a direct write would be refused, before anything is created. A probe that
  // fails for any reason but "not there" is an error: the file is not taken for a new one.
  const RewriteTarget target = detail::ResolveForRewrite(path);
  RemoveLeftovers(target);

  // A name already taken (a leftover of a writer still running, another writer) is skipped.
  static std::atomic<unsigned> counter{0};
  const std::string stem = target.folder + target.name + std::string(kTempMarker) +
                           std::to_string(detail::ThisProcessId()) + "-";
  std::string temp;
  detail::UniqueNativeFile file;
  for (int attempt = 0; !file; ++attempt) {
    temp = stem + std::to_string(counter++);
    file = detail::CreateNewFile(temp, target, path);
    if (!file && attempt == 1000)
      throw FileError(FileError::Kind::Other, 0, path,
                      detail::DescribeFailure("Cannot write", path,
                                              "no free name for a temporary file beside it", 0));
  }

  bool tempIsOnlyCopy = false;
  try {
    detail::WriteAllOf(file.Get(), contents, path);
    detail::FlushToDisk(file.Get(), path);
    detail::CloseReporting(file, "Cannot write", path);
    detail::MoveIntoPlace(temp, target, path, tempIsOnlyCopy);
  } catch (const FileError&) {
    file.Reset();  // unchecked: the temporary file is removed anyway
    if (!tempIsOnlyCopy) detail::RemoveUnchecked(temp);
    throw;
  }
}

}  // namespace os
