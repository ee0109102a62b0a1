// Shared between the platform implementations of Os.h; not for callers.
#pragma once

#include <cstdint>
#include <string>

#include "os/Os.h"

namespace os::detail {

// Asks the write-fault test hook; true means the write must fail.
bool ShouldFailWrite(const std::string& path);

// The message of a FileError: what failed, the path, and the OS's description with its code.
std::string DescribeFailure(const std::string& what, const std::string& path,
                            const std::string& osMessage, long code);

// The error of a file larger than a reader takes.
FileError TooLarge(const std::string& path, std::uint64_t limit);

}  // namespace os::detail
