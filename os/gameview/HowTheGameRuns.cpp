// How the game's program runs, rule by rule from Microsoft's documentation:
// - "How User Account Control works" (Microsoft Learn, Windows security): virtualization applies
//   only to a process that is not elevated and whose manifest requests no execution level; any
//   requestedExecutionLevel turns it off. requireAdministrator asks for elevation for everyone,
//   highestAvailable for those who can elevate. An account whose token is elevated without a linked
//   token (the built-in Administrator without Admin Approval Mode) runs every program elevated.
// - The Compatibility tab's "Run this program as an administrator" is the word RUNASADMIN among the
//   flags of the program's value under AppCompatFlags\Layers (Microsoft's help for program
//   compatibility settings): the program runs elevated.
// - "Using the RunAsHighest Fix" (Windows 7 documentation, Microsoft Learn): RUNASHIGHEST elevates
//   to the highest available token, with a prompt, where the user has a linked elevated token; a
//   user with one token (a standard user) runs as is. It overrules the manifest.
// - "Changes to the Operating System Layers (Compatibility Modes) in Windows 7" and "Understanding
//   the AdditiveRunAsHighest Flag on Windows 7" (Microsoft's application-compatibility team, 2009):
//   from Windows 7 on, every operating-system compatibility mode carries AdditiveRunAsHighest,
//   which is RunAsHighest unless something asks for more (requireAdministrator, RUNASADMIN).
// - RUNASINVOKER (the same fixes' documentation) ignores the manifest's request for elevation; the
//   manifest still names a level, so the program is not virtualized.
// Display settings and other flags (HIGHDPIAWARE, 256COLOR, DISABLETHEMES, "~", "$" ...) change
// nothing here.
#include "os/gameview/HowTheGameRuns.h"

#include <array>
#include <string>

#include "os/Paths.h"

namespace os::virtualstore {

namespace {

// The words of the Compatibility tab's operating-system modes, Windows 7 to 11 (the values that
// the tab writes for "Windows 95" ... "Windows 8", server modes included).
bool IsOperatingSystemMode(std::string_view word) {
  static constexpr std::array<std::string_view, 15> kModes = {
      "WIN95",    "WIN98",    "NT4SP5",      "WIN2000",     "WINXP",
      "WINXPSP2", "WINXPSP3", "WINSRV03SP1", "WINSRV08SP1", "VISTARTM",
      "VISTASP1", "VISTASP2", "WIN7RTM",     "WIN8RTM",     "WIN81RTM"};
  for (const std::string_view mode : kModes)
    if (SameName(word, mode)) return true;
  return false;
}

}  // namespace

GameRuns HowTheGameRuns(const std::vector<std::string_view>& flags, ExecutionLevel level,
                        Elevation player) {
  if (player == Elevation::AlwaysElevated) return GameRuns::Elevated;
  bool administrator = false, highest = false, invoker = false;
  for (const std::string_view text : flags) {
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find(' ', start);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view word = text.substr(start, end - start);
      administrator = administrator || SameName(word, "RUNASADMIN");
      highest = highest || SameName(word, "RUNASHIGHEST") || IsOperatingSystemMode(word);
      invoker = invoker || SameName(word, "RUNASINVOKER");
      start = end + 1;
    }
  }
  if (administrator) return GameRuns::Elevated;
  if (invoker && level != ExecutionLevel::None) level = ExecutionLevel::AsInvoker;
  if (level == ExecutionLevel::RequireAdministrator) return GameRuns::Elevated;
  // Where the system did not tell whether the player can elevate, as before: not elevated.
  if ((highest || level == ExecutionLevel::HighestAvailable) && player == Elevation::CanElevate)
    return GameRuns::Elevated;
  return level == ExecutionLevel::None ? GameRuns::Virtualized : GameRuns::NotVirtualized;
}

ExecutionLevel RequestedLevelIn(std::string_view manifest) {
  // A manifest saved as UTF-16 reads as its ASCII letters once the zero bytes are gone; comments
  // (templates keep the other levels commented out) are no part of it.
  std::string text;
  for (std::size_t i = 0; i < manifest.size();) {
    if (manifest.substr(i, 4) == "<!--") {
      const std::size_t end = manifest.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
    } else {
      if (manifest[i] != '\0') text += manifest[i];
      ++i;
    }
  }
  constexpr std::string_view kElement = "requestedExecutionLevel";
  const std::size_t element = text.find(kElement);
  const std::size_t after = element + kElement.size();
  if (element == std::string::npos || element == 0 ||
      (text[element - 1] != '<' && text[element - 1] != ':') || after >= text.size() ||
      (text[after] != ' ' && text[after] != '\t' && text[after] != '\r' && text[after] != '\n' &&
       text[after] != '/'))
    return ExecutionLevel::None;
  const std::string tag = text.substr(element, text.find('>', element) - element);
  for (std::size_t at = tag.find("level"); at != std::string::npos;
       at = tag.find("level", at + 5)) {
    std::size_t i = at + 5;
    if (at == 0 ||
        (tag[at - 1] != ' ' && tag[at - 1] != '\t' && tag[at - 1] != '\n' && tag[at - 1] != '\r'))
      continue;
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t')) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t')) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
    const std::size_t close = tag.find(tag[i], i + 1);
    if (close == std::string::npos) return ExecutionLevel::None;
    const std::string value = tag.substr(i + 1, close - i - 1);
    if (value == "requireAdministrator") return ExecutionLevel::RequireAdministrator;
    if (value == "highestAvailable") return ExecutionLevel::HighestAvailable;
    if (value == "asInvoker") return ExecutionLevel::AsInvoker;
    return ExecutionLevel::None;
  }
  return ExecutionLevel::None;
}

}  // namespace os::virtualstore
