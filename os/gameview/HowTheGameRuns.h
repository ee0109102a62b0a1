// How the game's program runs, from what its compatibility flags, its manifest and the player's
// account say: the one decision that tells whether the system virtualizes the game's files.
#pragma once

#include <string_view>
#include <vector>

namespace os::virtualstore {

enum class GameRuns {
  Virtualized,     // not elevated, no execution level asked: the VirtualStore copies
  Elevated,        // the originals, as administrator
  NotVirtualized,  // the originals, as the player: a manifest asked for an execution level
};

// The requestedExecutionLevel of the program's manifest; None where it has no manifest or its
// manifest asks for no level.
enum class ExecutionLevel { None, AsInvoker, HighestAvailable, RequireAdministrator };

// What the player's account can do about elevation.
enum class Elevation {
  CannotElevate,   // a standard user
  CanElevate,      // an administrator with UAC on: asks, and gets, a full token
  AlwaysElevated,  // every program runs elevated (the built-in Administrator without Admin
                   // Approval Mode): nothing is virtualized
  Unknown,         // the system did not tell
};

// The decision for a program whose Layers values hold flags (one text a value: the player's, the
// machine's in both registry views) and whose manifest asks for level, started by player.
GameRuns HowTheGameRuns(const std::vector<std::string_view>& flags, ExecutionLevel level,
                        Elevation player);

// The execution level that a manifest's text asks for (its requestedExecutionLevel element's
// level attribute).
ExecutionLevel RequestedLevelIn(std::string_view manifest);

}  // namespace os::virtualstore
