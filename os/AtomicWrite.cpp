// The settings rewrite, once for every system, over the steps that os/OsInternal.h declares.
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/Os.h"
#include "os/OsInternal.h"
#include "os/VirtualStore.h"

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

// A whole number of at most 32 bits, as a writer writes its process id and its counter.
std::optional<std::uint32_t> NumberOf(std::string_view digits) {
  std::uint32_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// What name is when it is "<target><marker><pid>-<n>", one of the two namings above. The target's
// part compares as Windows compares file names (the program may have been started under another
// letter case than the rewrite that left the file). Anything else, a number beyond 32 bits
// included, is no leftover.
std::optional<Leftover> LeftoverOf(std::string_view name, std::string_view target) {
  // The last marker: what follows it holds no '.'.
  const std::size_t complete = name.rfind(kComplete), writing = name.rfind(kBeingWritten);
  std::size_t marker = complete;
  if (marker == std::string_view::npos || (writing != std::string_view::npos && writing > marker))
    marker = writing;
  if (marker == std::string_view::npos || !virtualstore::SameName(name.substr(0, marker), target))
    return std::nullopt;
  const std::string_view rest = name.substr(marker + kComplete.size());  // both are as long
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint32_t> writer = NumberOf(rest.substr(0, dash));
  if (!writer || !NumberOf(rest.substr(dash + 1))) return std::nullopt;
  return Leftover{*writer, marker == complete};
}

std::vector<FolderEntry> FilesOfRewrites(const RewriteTarget& target) {
  return detail::FilesThatMayStartWith(target.folder, target.name + ".");
}

// A file that a rewrite left behind is abandoned once its writer is gone, or once nothing has
// written to it for a minute (its process id may be another program's by now). A writer that is
// still at work is never disturbed.
bool Abandoned(const FolderEntry& entry, const Leftover& left) {
  constexpr std::chrono::minutes kAbandonedAfter{1};
  return entry.sinceWrite >= kAbandonedAfter || !detail::ProcessRunning(left.writer);
}

// A rewrite killed before its move leaves its new file behind, as large as the settings: the
// next rewrite removes it once it is abandoned. While the target is missing a complete one may be
// its only copy: it stays for ReadWholeFile to put back.
void RemoveLeftovers(const RewriteTarget& target) {
  for (const FolderEntry& entry : FilesOfRewrites(target)) {
    const std::optional<Leftover> left = LeftoverOf(entry.name, target.name);
    if (!left || (left->complete && !target.exists)) continue;
    if (Abandoned(entry, *left)) detail::RemoveUnchecked(target.folder + entry.name);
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
  const std::string target = place.folder + place.name;
  // The newest complete file whose writer is gone. The complete file of a writer at work (its
  // first write, or the moment between its two moves beside a holder under Wine) is its own: it
  // moves it into place itself, and is waited for as a brief holder is. Another copy of the
  // program may put the file back first: then that one is read.
  enum class Found { Back, Leftover, Nothing, WriterAtWork };
  std::optional<FolderEntry> newest;
  const Found found = WaitingOutHolders(
      [&] {
        newest.reset();
        if (IsFileAt(target)) return Found::Back;
        bool writerAtWork = false;
        for (const FolderEntry& entry : FilesOfRewrites(place)) {
          const std::optional<Leftover> left = LeftoverOf(entry.name, place.name);
          if (!left || !left->complete) continue;
          if (!Abandoned(entry, *left))
            writerAtWork = true;
          else if (!newest || entry.sinceWrite < newest->sinceWrite)
            newest = entry;
        }
        if (writerAtWork) return Found::WriterAtWork;
        return newest ? Found::Leftover : Found::Nothing;
      },
      [](Found f) { return f == Found::WriterAtWork; });
  if (found == Found::Back) return true;
  if (!newest) return false;
  bool onlyCopy = false;
  try {
    MoveIntoPlace(place.folder + newest->name, "", place, shown, onlyCopy);
  } catch (const FileError& e) {
    if (IsFileAt(target)) return true;  // put back meanwhile by another copy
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
