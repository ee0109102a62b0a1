// The settings rewrite, once for every system, over the steps that os/OsInternal.h declares.
#include <atomic>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "os/Os.h"
#include "os/OsInternal.h"

namespace os {

namespace {

using detail::FolderEntry;
using detail::RewriteTarget;

// The new file of a rewrite is "<target>.tmp-<pid>-<n>" while it is being written, and
// "<target>.new-<pid>-<n>" once it is whole, flushed and closed: only such a file may take the
// target's place, at the rewrite's move or at the next read should the target be missing.
constexpr std::string_view kBeingWritten = ".tmp-";
constexpr std::string_view kComplete = ".new-";

struct Leftover {
  unsigned long writer = 0;  // the writer's process id
  bool complete = false;
};

// What name is when it is "<target><marker><pid>-<n>", one of the two namings above.
std::optional<Leftover> LeftoverOf(std::string_view name, std::string_view target) {
  if (name.size() <= target.size() || name.substr(0, target.size()) != target) return std::nullopt;
  name.remove_prefix(target.size());
  Leftover found;
  if (name.starts_with(kComplete))
    found.complete = true;
  else if (!name.starts_with(kBeingWritten))
    return std::nullopt;
  const std::string_view rest = name.substr(kComplete.size());  // both markers are as long
  const auto dash = rest.find('-');
  auto digits = [](std::string_view s) {
    if (s.empty() || s.size() > 10) return false;
    for (const char c : s)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  if (dash == std::string_view::npos || !digits(rest.substr(0, dash)) ||
      !digits(rest.substr(dash + 1)))
    return std::nullopt;
  found.writer = std::stoul(std::string(rest.substr(0, dash)));
  return found;
}

std::vector<FolderEntry> FilesOfRewrites(const RewriteTarget& target) {
  return detail::FilesStartingWith(target.folder, target.name + ".");
}

// A rewrite killed before its move leaves its new file behind, as large as the settings. Such a
// file is removed once its writer is gone, or once nothing has written to it for a minute (its
// process id may be another program's by now); a writer that is still at work is never
// disturbed. While the target is missing a complete one may be its only copy: it stays for
// ReadWholeFile to put back.
void RemoveLeftovers(const RewriteTarget& target) {
  constexpr std::int64_t kAbandonedAfterSeconds = 60;
  for (const FolderEntry& entry : FilesOfRewrites(target)) {
    const std::optional<Leftover> left = LeftoverOf(entry.name, target.name);
    if (!left || (left->complete && !target.exists)) continue;
    if (entry.secondsSinceWrite >= kAbandonedAfterSeconds || !detail::ProcessRunning(left->writer))
      detail::RemoveUnchecked(target.folder + entry.name);
  }
}

}  // namespace

void WriteFileAtomically(const std::string& given, std::string_view contents) {
  const std::string& path = given;  // the program's own file, which the system never virtualizes
  // Refuse wherever a direct write would be refused, before anything is created. A probe that
  // fails for any reason but "not there" is an error: the file is not taken for a new one.
  const RewriteTarget target = detail::ResolveForRewrite(path);
  RemoveLeftovers(target);

  // A name already taken (a leftover of a writer still running, another writer) is skipped.
  static std::atomic<unsigned> counter{0};
  const std::string stem = target.folder + target.name;
  std::string writing, complete;
  detail::UniqueNativeFile file;
  for (int attempt = 0; !file; ++attempt) {
    const std::string writerAndNumber =
        std::to_string(detail::ThisProcessId()) + "-" + std::to_string(counter++);
    writing = stem + std::string(kBeingWritten) + writerAndNumber;
    complete = stem + std::string(kComplete) + writerAndNumber;
    file = detail::CreateNewFile(writing, target, path);
    if (!file && attempt == 1000)
      throw FileError(FileError::Kind::Other, 0, path,
                      detail::DescribeFailure("Cannot write", path,
                                              "no free name for a temporary file beside it", 0));
  }

  std::string temp = writing;
  bool tempIsOnlyCopy = false;
  try {
    detail::WriteAllOf(file.Get(), contents, path);
    detail::FlushToDisk(file.Get(), path);
    detail::CloseReporting(file, "Cannot write", path);
    detail::RenameFile(writing, complete, path);
    temp = complete;
    // The complete name on disk before the target's name changes, so that whatever a power cut
    // keeps of the move, the new content is found under one of the two.
    detail::FlushFolder(target.folder);
    // The name it was written under is free again: the old file may be set aside there.
    detail::MoveIntoPlace(complete, writing, target, path, tempIsOnlyCopy);
  } catch (const FileError&) {
    file.Reset();  // unchecked: the temporary file is removed anyway
    if (!tempIsOnlyCopy) detail::RemoveUnchecked(temp);
    throw;
  }
  detail::FlushFolder(target.folder);  // the move itself durable
}

namespace detail {

bool PutBackInterruptedRewrite(const std::string& shown) {
  const RewriteTarget place = PlaceOf(shown);
  const FolderEntry* newest = nullptr;
  const std::vector<FolderEntry> entries = FilesOfRewrites(place);
  for (const FolderEntry& entry : entries) {
    const std::optional<Leftover> left = LeftoverOf(entry.name, place.name);
    if (left && left->complete && (!newest || entry.secondsSinceWrite < newest->secondsSinceWrite))
      newest = &entry;
  }
  if (newest == nullptr) return false;
  const std::string leftover = place.folder + newest->name;
  bool onlyCopy = false;
  try {
    MoveIntoPlace(leftover, "", place, shown, onlyCopy);
  } catch (const FileError& e) {
    // Named as the caller names the file, beside it.
    const std::string shownLeftover = shown.substr(0, shown.find_last_of("\\/") + 1) + newest->name;
    throw FileError(e.kind(), e.code(), shown,
                    "Cannot read \"" + shown +
                        "\": it is missing, and the complete file that its last rewrite left, \"" +
                        shownLeftover +
                        "\", could not be put in its place (nothing was removed). " + e.what());
  }
  FlushFolder(place.folder);
  return true;
}

}  // namespace detail

}  // namespace os
