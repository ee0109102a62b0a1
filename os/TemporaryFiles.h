// The temporary files that the program writes beside a file before they take its place: the
// settings rewrite's and the copy into the VirtualStore at a game file's first write. One naming
// for both, "<file>.tmp-<pid>-<n>" while being written and (the rewrite's) "<file>.new-<pid>-<n>"
// once whole, flushed and closed; one sweep of those that a killed writer left.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os::detail {

inline constexpr std::string_view kBeingWritten = ".tmp-";
inline constexpr std::string_view kComplete = ".new-";

// Calls create with "<pid>-<n>", n counting up over the process's life, until it returns true
// (it made its file under a name with that number); a name taken already (a leftover of a writer
// still running, another writer) is passed over. Throws a FileError naming shown when a thousand
// are taken.
std::string WithFreshNumber(const std::function<bool(const std::string& number)>& create,
                            const std::string& shown);

struct Leftover {
  unsigned long writer = 0;  // the writer's process id
  bool complete = false;
};

// What name is when it is "<target><marker><pid>-<n>", one of the two namings above: the target's
// part compares as the system compares file names (the program may have been started under another
// letter case than the writer that left the file). Anything else, a number beyond 32 bits
// included, is no leftover.
std::optional<Leftover> LeftoverOf(std::string_view name, std::string_view target);

struct FolderEntry {
  std::string name;
  std::chrono::microseconds sinceWrite{0};  // how long ago it was last written
};

// The files in folder (which ends in its separator) that may be leftovers of target: those whose
// names may start with "<target>." as the system compares names.
std::vector<FolderEntry> FilesThatMayBeLeftoversOf(const std::string& folder,
                                                   const std::string& target);

// A file that a writer left behind is abandoned once its writer is gone, or once nothing has
// written to it for a minute (its process id may be another program's by now). A writer that is
// still at work is never disturbed.
bool Abandoned(const FolderEntry& entry, const Leftover& left);

// Removes the abandoned leftovers of target in folder, but complete ones where keepComplete (while
// the target is missing, one may hold its only copy).
void RemoveAbandonedLeftovers(const std::string& folder, const std::string& target,
                              bool keepComplete);

// ---- What each system supplies ----

// The files in folder whose names may start with prefix as Windows compares names, for the
// caller to tell apart: on Windows those that the system's own pattern matches (which looks at
// short names too), on POSIX every file. Empty when the folder cannot be listed.
std::vector<FolderEntry> FilesThatMayStartWith(const std::string& folder,
                                               const std::string& prefix);
unsigned long ThisProcessId();
// False only when the system says that no such process runs.
bool ProcessRunning(unsigned long id);
// Removes the file, a brief holder waited out. Unchecked: what stays is swept later.
void RemoveUnchecked(const std::string& path);

}  // namespace os::detail
