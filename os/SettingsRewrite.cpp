// The settings rewrite and the put-back of a rewrite that a kill interrupted, once for every
// system, over the steps that os/RewriteSteps.h declares.
#include <optional>
#include <string>

#include "os/FileErrors.h"
#include "os/Os.h"
#include "os/Paths.h"
#include "os/RewriteSteps.h"
#include "os/TemporaryFiles.h"
#include "os/WaitOut.h"

namespace os {

void WriteFileAtomically(const std::string& given, std::string_view contents) {
  const detail::CallBound bound;
  const std::string& path = given;  // the program's own file, which the system never virtualizes
  // Refuse wherever a direct write would be refused, before anything is created. A probe that
  // fails for any reason but "not there" is an error: the file is not taken for a new one.
  const detail::RewriteTarget target = detail::ResolveForRewrite(path);
  // A rewrite killed before its move leaves its new file behind, as large as the settings: the
  // next rewrite removes it once it is abandoned. While the target is missing a complete one may
  // be its only copy: it stays for ReadWholeFile to put back.
  detail::RemoveAbandonedLeftovers(target.folder, target.name, !target.exists);

  const std::string stem = target.folder + target.name;
  detail::UniqueNativeFile file;
  const std::string number = detail::WithFreshNumber(
      [&](const std::string& n) {
        file = detail::CreateNewFile(stem + std::string(detail::kBeingWritten) + n, target, path);
        return static_cast<bool>(file);
      },
      path);
  const std::string writing = stem + std::string(detail::kBeingWritten) + number;
  const std::string complete = stem + std::string(detail::kComplete) + number;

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
  std::optional<FolderEntry> newest, atWork;
  const Found found = WaitingOutHolders(
      [&] {
        newest.reset();
        atWork.reset();
        if (IsFileAt(target)) return Found::Back;
        for (const FolderEntry& entry : FilesThatMayBeLeftoversOf(place.folder, place.name)) {
          const std::optional<Leftover> left = LeftoverOf(entry.name, place.name);
          if (!left || !left->complete) continue;
          if (!Abandoned(entry, *left))
            atWork = entry;
          else if (!newest || entry.sinceWrite < newest->sinceWrite)
            newest = entry;
        }
        if (atWork) return Found::WriterAtWork;
        return newest ? Found::Leftover : Found::Nothing;
      },
      [](Found f) { return f == Found::WriterAtWork; });
  if (found == Found::Back) return true;
  // Named as the caller names the file, beside it.
  auto beside = [&](const FolderEntry& entry) {
    return std::string(SplitPath(shown).folder) + entry.name;
  };
  if (found == Found::WriterAtWork) {
    // Its text may be the only one there is: taking the file for missing would let the next save
    // write settings without it.
    throw FileError(FileError::Kind::AccessDenied, 0, shown,
                    "Cannot read \"" + shown + "\": it is missing, and its new text lies in \"" +
                        beside(*atWork) +
                        "\" of another copy of the program, which is still running. Close that "
                        "copy and try again: its text is put in place then.");
  }
  if (!newest) return false;
  bool onlyCopy = false;
  try {
    MoveIntoPlace(place.folder + newest->name, "", place, shown, onlyCopy);
  } catch (const FileError& e) {
    if (IsFileAt(target)) return true;  // put back meanwhile by another copy
    throw FileError(e.kind(), e.code(), shown,
                    "Cannot read \"" + shown +
                        "\": it is missing, and the complete file that its last rewrite left, \"" +
                        beside(*newest) +
                        "\", could not be put in its place (nothing was removed). " + e.what());
  }
  FlushFolder(place.folder);
  return true;
}

}  // namespace detail

}  // namespace os
