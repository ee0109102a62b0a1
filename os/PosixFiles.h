// What the POSIX file calls and the rewrite's steps share (os/FilesPosix.cpp).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "os/UniqueHandle.h"

namespace os::detail {

using UniqueFd = UniqueHandle<int, &::close, -1>;

// open(), again where a signal interrupted it; -1 with errno as open() leaves it.
int OpenRetrying(const std::string& native, int flags, mode_t mode = 0);

// fsync, counted for the test seam SystemFlushesSoFar.
int Fsync(int fd, bool folder);

}  // namespace os::detail
