// The parts of os/gameview/SystemViewWin32.cpp that the Windows tests drive directly.
#pragma once

#include <string>
#include <vector>

#include "os/Win32.h"

namespace os::detail {

// A value of an AppCompatFlags\Layers key: a program's full path and its compatibility flags.
struct LayersValue {
  std::string program;
  std::string flags;
};
// The text values of the open Layers key.
std::vector<LayersValue> LayersIn(HKEY layers);

// The user signed in to this program's session, the one whose desktop the game is started from,
// as a SID string; empty where the system does not tell.
std::string SessionUser();

// The text of the program's manifest: the one built into it (resource 1 of type RT_MANIFEST, as
// the loader reads it for a program), else "<program>.manifest" beside it; empty where it has none.
std::string ManifestOf(const std::string& program);

}  // namespace os::detail
