// The steps of the settings rewrite, one set for each system (os/RewriteStepsWin32.cpp,
// os/RewriteStepsPosix.cpp); os/SettingsRewrite.cpp is the algorithm, written once over them.
// shown is the path the caller gave: every error names it, and the fault hook is asked with it
// inside the step. Other paths are the system's own form of the file or folder concerned.
#pragma once

#include <cstdint>
#include <string>

#include "os/NativeFile.h"

namespace os::detail {

// The file a rewrite replaces: the one the path finally names, links followed.
struct RewriteTarget {
  std::string folder;  // ends in its separator
  std::string name;
  bool exists = false;
  // What the new file takes from the old one from the start: its permission bits (POSIX), its
  // attributes (Windows).
  std::uint32_t keep = 0;
};

// The folder and the name of shown in the system's form, as given: no link is followed and
// nothing is asked of the system. exists is false.
RewriteTarget PlaceOf(const std::string& shown);
// Follows links to the file that shown finally names and checks that it may be written, as a
// direct write would be checked; refuses a folder, a device and a link that names nothing.
RewriteTarget ResolveForRewrite(const std::string& shown);
// Creates path, which no other process may open while it is being written; an invalid handle
// when something already has that name.
UniqueNativeFile CreateNewFile(const std::string& path, const RewriteTarget& target,
                               const std::string& shown);
// Renames the file from to the name to, replacing a file of that name, written through.
void RenameFile(const std::string& from, const std::string& to, const std::string& shown);
// Makes the names in folder durable (POSIX: fsync of the folder). Unchecked: a file system that
// cannot flush a folder still has the rename, and the file's own flush is the one that counts.
void FlushFolder(const std::string& folder);
// Puts the complete file at temp in place of the target. aside is a free name beside the target
// under which the old file may be set aside on the way, to be removed at once (or, left by a
// kill, by a later rewrite's sweep); not used when the target does not exist. When it fails,
// tempIsOnlyCopy says whether the target's old content is gone and temp holds the only copy of the
// new one (then temp is kept).
void MoveIntoPlace(const std::string& temp, const std::string& aside, const RewriteTarget& target,
                   const std::string& shown, bool& tempIsOnlyCopy);

// Called by ReadWholeFile when shown names nothing: puts the newest complete file that a
// rewrite left beside it, and whose writer is gone, in its place. True when it did, or when a
// file stands at shown again (another copy of the program put it back); false when there is
// nothing to put back. A FileError naming both files when the move failed (nothing is removed
// then), and one naming the writer's file when a rewrite is still at work on it after the wait.
bool PutBackInterruptedRewrite(const std::string& shown);

}  // namespace os::detail
