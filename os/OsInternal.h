// Shared between the platform implementations of Os.h; not for callers.
#pragma once

#include <cstdint>
#include <string>

#include "os/Os.h"

namespace os::detail {

// Asks the fault test hook; true means the operation must fail.
bool ShouldFail(FileOperation operation, const std::string& path);

// A failing disk or stick takes the start of a write and then reports the error: File::WriteAt
// writes this many bytes of the buffer before it raises an injected write fault.
inline constexpr std::size_t kBytesBeforeWriteFault = 5;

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

}  // namespace os::detail
