// Shared between the platform implementations of Os.h; not for callers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os/Os.h"
#include "os/UniqueHandle.h"
#include "os/VirtualStore.h"

namespace os::detail {

// Asks the fault test hook; true means the operation must fail.
bool ShouldFail(FileOperation operation, const std::string& path);
// The system code an injected fault fails with: the one set by SetFaultCode, else fallback.
long FaultCodeOr(long fallback);

// A failing disk or stick takes the start of a write and then reports the error: File::WriteAt
// writes this many bytes of the buffer before it raises an injected write fault.
inline constexpr std::size_t kBytesBeforeWriteFault = 5;

// Counts one call that asks the system to make a file (or a folder) durable: SystemFlushesSoFar.
void CountSystemFlush(bool folder);

// Another program (a scanner, an indexer, a sync client, an editor reading the file) may hold a
// file for a moment in a way that conflicts with a read, a write or a replace. Such a conflict is
// waited out for about a second before it counts: attempt() returns 0 or its error code, and
// held(code) tells whether that code means a holder in the way. The one bound for every file of
// the program, the settings and the record files alike; it starts anew at each call (a holder
// met an hour after the program started is waited out as one met at once).
template <class Attempt, class Held>
auto WaitingOutHolders(Attempt attempt, Held held) -> decltype(attempt()) {
  constexpr std::chrono::milliseconds kPatience{1000};
  constexpr std::chrono::milliseconds kPause{20};
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    const auto code = attempt();
    if (!held(code) || std::chrono::steady_clock::now() >= deadline) return code;
    std::this_thread::sleep_for(kPause);
  }
}

// A zero byte would cut the name short where the system reads it: such a path names no file,
// and no system call may see it.
bool HasZeroByte(const std::string& path);
FileError ZeroByteInName(const std::string& what, const std::string& path, long code);

// A folder (or a device, a pipe) where a file is expected; code is the system's own.
FileError NotAFile(const std::string& what, const std::string& path, bool folder, long code);

// The message of a FileError: what failed, the path, and the OS's description with its code.
std::string DescribeFailure(const std::string& what, const std::string& path,
                            const std::string& osMessage, long code);

// The error of a file larger than a reader takes.
FileError TooLarge(const std::string& path, std::uint64_t limit);

// A link at path names nothing; code is the system's own "not found".
FileError DanglingLink(const std::string& what, const std::string& path, long code);

// ---- The steps of a rewrite, one set for each system; os/AtomicWrite.cpp is the algorithm. ----
// shown is the path the caller gave: every error names it, and the fault hook is asked with it
// inside the step (so a step that is left out is missed by a test). Other paths are the
// system's own form of the file or folder concerned.

using UniqueNativeFile = UniqueHandle<NativeFile, &CloseUnchecked, -1>;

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
void WriteAllOf(NativeFile file, std::string_view data, const std::string& shown);
void FlushToDisk(NativeFile file, const std::string& shown);
// Closes and reports the error of the close itself, which can be a delayed write error, as
// what failed on shown. An injected fault leaves the file open for its owner to close unchecked.
void CloseReporting(UniqueNativeFile& file, const char* what, const std::string& shown);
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
// Unchecked: what a failure leaves behind is swept by a later rewrite.
void RemoveUnchecked(const std::string& path);

struct FolderEntry {
  std::string name;
  std::chrono::microseconds sinceWrite{0};  // how long ago it was last written
};
// Called by ReadWholeFile when shown names nothing: puts the newest complete file that a
// rewrite left beside it, and whose writer is gone, in its place. True when it did, or when a
// file stands at shown again (another copy of the program put it back); a FileError naming both
// files when the move failed (nothing is removed then).
bool PutBackInterruptedRewrite(const std::string& shown);

// The files in folder whose names may start with prefix as Windows compares names, for the
// caller to tell apart: on Windows those that the system's own pattern matches (which looks at
// short names too), on POSIX every file. Empty when the folder cannot be listed.
std::vector<FolderEntry> FilesThatMayStartWith(const std::string& folder,
                                               const std::string& prefix);
unsigned long ThisProcessId();
// False only when the system says that no such process runs.
bool ProcessRunning(unsigned long id);

// ---- The game's view of its files (os/VirtualStore.h) ----

using virtualstore::GameFile;
// The one place that every call of the OS layer on a game file goes through.
GameFile AsTheGameSeesIt(const std::string& path);

// Platform steps of it. What the system says, in two parts, each asked once per process: whether
// it virtualizes files and the folders that it would virtualize (the known folders Program Files,
// Program Files (x86), ProgramData and Windows, read without the shell), asked at the first path;
// and the rest of the view, the player's VirtualStore and compatibility flags, asked only when a
// path lies below one of roots (it needs the shell's known folders, whose DLLs a start of the
// program on a game elsewhere need not load). Then whether a file (not a folder) stands at a
// path, and the folders in a folder (nullopt where it is not there). The copy that the game makes
// at its first write is File's (Windows).
bool SystemVirtualizes();
std::vector<std::string> SystemProtectedFolders();
virtualstore::View SystemVirtualStoreView(std::vector<std::string> roots);
bool IsFileAt(const std::string& path);
std::optional<std::vector<std::string>> FoldersIn(const std::string& folder);

// ---- Paths ----

// The one form in which the OS layer hands a path to the system, and in which the VirtualStore rule
// reads it: absolute (a relative path is taken from the current folder), with "/" as "\", "." and
// ".." parts resolved as the system resolves them, short (8.3) names as the long ones they stand
// for, and on Windows in the "\\?\" form, which the system takes literally and without the
// MAX_PATH limit. A path already in that form, or in the device form "\\.\", is taken as it is,
// as the system takes it; so is one that the system cannot make absolute (it then refuses it with
// its own error at every call alike). On POSIX, where the system resolves every path itself, the
// path as given.
std::string FullLongPath(const std::string& path);

}  // namespace os::detail
