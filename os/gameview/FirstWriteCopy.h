// What the system does for the game at its first write of an original under a virtualized folder
// that it may open but not write ("delayed virtualization": Windows Internals, "File
// Virtualization"; the filter's event log names the step): it copies the original into the
// VirtualStore while the game's handle still holds it, and from then on that handle reads and
// writes the copy. Windows only (os/gameview/FirstWriteCopyWin32.cpp).
#pragma once

#include <string>

#include "os/NativeFile.h"

namespace os::detail {

// True when the original at path, which refused an open for writing, is one that the system lets
// the game open and copies only at its first write: it is a file that refuses this user writing
// although it is not read-only (a read-only file stays refused, as for the game).
bool CopiedAtFirstWrite(const std::string& path);

// Copies the original, which the caller holds open for reading (so that nobody writes it
// meanwhile), to copy: every folder on the way made, its content and attributes written under a
// fresh temporary name beside copy that only this handle holds, flushed, then renamed to copy
// through that same handle without replacing anything, and that handle returned, open for reading
// and writing (no moment in which the game could open the copy before this program writes it).
// The fault hook is asked with copy's path: Write before the content is copied, Flush before the
// flush, Rename before the rename. A copy that stands at copy by the rename (the game saved, or
// another copy of this program wrote first) is left as it is: Kind::Changed, naming it. Every
// failure names copy, writes nothing to the original or to a copy, and removes the temporary file;
// temporary files that killed copies left beside copy are removed first.
UniqueNativeFile CopyAtFirstWrite(NativeFile original, const std::string& originalPath,
                                  const std::string& copy);

}  // namespace os::detail
