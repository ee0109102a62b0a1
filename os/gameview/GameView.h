// The game's view inside the OS layer: every call on a game file asks AsTheGameSeesIt which file
// to use; the rule is os/gameview/VirtualStore.h, what the system says is gathered by
// os/gameview/SystemViewWin32.cpp (nothing on POSIX).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "os/gameview/VirtualStore.h"

namespace os::detail {

using virtualstore::GameFile;
// The one place that every call of the OS layer on a game file goes through.
GameFile AsTheGameSeesIt(const std::string& path);

// Before the game's file at path is opened for writing: where the save has both an original and a
// VirtualStore copy, a game that the view takes to be virtualized never writes the original and
// one that it takes to use the originals never writes the copy. When the file that the view does
// not use was written later than the one it uses, the view is wrong about how the game runs, and
// the write is refused with a FileError naming both files with their write times and what to
// check; nothing is written to either.
void RefuseWhereTheFilesSayOtherwise(const std::string& path, const GameFile& game);

// What the system says, in two parts, each asked once per process: whether it virtualizes files
// and the folders that it would virtualize (the known folders Program Files, Program Files (x86),
// ProgramData and Windows, read without the shell), asked at the first path; and the rest of the
// view, the player's VirtualStore and compatibility flags, asked only when a path lies below one of
// roots (it needs the shell's known folders, whose DLLs a start of the program on a game elsewhere
// need not load).
bool SystemVirtualizes();
std::vector<std::string> SystemProtectedFolders();
virtualstore::View SystemVirtualStoreView(std::vector<std::string> roots);
// The folders in a folder; nullopt where it is not there.
std::optional<std::vector<std::string>> FoldersIn(const std::string& folder);

}  // namespace os::detail
