// The messages of FileError, the same on every system: what failed, the path, and the cause.
#pragma once

#include <cstdint>
#include <string>

#include "os/Os.h"

namespace os::detail {

// The message of a FileError: what failed, the path, and the OS's description with its code.
std::string DescribeFailure(const std::string& what, const std::string& path,
                            const std::string& osMessage, long code);

// A zero byte would cut the name short where the system reads it: such a path names no file,
// and no system call may see it.
bool HasZeroByte(const std::string& path);
FileError ZeroByteInName(const std::string& what, const std::string& path, long code);

// A folder (or a device, a pipe) where a file is expected; code is the system's own.
FileError NotAFile(const std::string& what, const std::string& path, bool folder, long code);

// The error of a file larger than a reader takes.
FileError TooLarge(const std::string& path, std::uint64_t limit);

// A link at path names nothing; code is the system's own "not found".
FileError DanglingLink(const std::string& what, const std::string& path, long code);

}  // namespace os::detail
