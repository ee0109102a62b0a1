// The steps on an open file that the file calls, the settings rewrite and the copy at a first
// write share (os/FilesWin32.cpp, os/FilesPosix.cpp). shown is the path the caller gave: every
// error names it, and the fault hook is asked with it inside the step (so a step that is left out
// is missed by a test).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/Os.h"
#include "os/UniqueHandle.h"

namespace os::detail {

using UniqueNativeFile = UniqueHandle<NativeFile, &CloseUnchecked, -1>;

// Writes all of data at the file's position (asked of the hook as Write).
void WriteAllOf(NativeFile file, std::string_view data, const std::string& shown);
// Makes what was written durable (asked as Flush).
void FlushToDisk(NativeFile file, const std::string& shown);
// Closes and reports the error of the close itself, which can be a delayed write error, as
// what failed on shown (asked as Close). An injected fault leaves the file open for its owner to
// close unchecked.
void CloseReporting(UniqueNativeFile& file, const char* what, const std::string& shown);

// Whether a file (not a folder) stands at path; no fault is asked, nothing is waited for.
bool IsFileAt(const std::string& path);

// When the file at path was last written, as a count that orders such times (Windows: 100 ns
// steps since 1601; POSIX: nanoseconds since 1970) and in local time; nullopt where it cannot be
// read. The path is used as given, the game's view aside; no fault is asked.
struct WriteTime {
  std::int64_t order = 0;
  LocalDateTime local;
};
std::optional<WriteTime> WriteTimeAt(const std::string& path);

}  // namespace os::detail
