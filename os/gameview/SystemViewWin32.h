// The parts of os/gameview/SystemViewWin32.cpp that the Windows tests drive directly.
#pragma once

#include <string>
#include <vector>

#include "os/Win32.h"

namespace os::detail {

// The programs (full paths, as the values name them) whose compatibility flags in the open
// AppCompatFlags\Layers key set them to run as administrator.
std::vector<std::string> ProgramsSetToRunElevated(HKEY layers);

}  // namespace os::detail
