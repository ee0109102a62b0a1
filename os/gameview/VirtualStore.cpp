// The VirtualStore rule, as Microsoft documents it:
// - "User Account Control settings and configuration" (learn.microsoft.com, Windows security):
//   the policy "Virtualize file and registry write failures to per-user locations" is the value
//   EnableVirtualization, and "Run all administrators in Admin Approval Mode" (UAC itself) is
//   EnableLUA, both under HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System and both
//   enabled by default; the redirected writes are those to %ProgramFiles%, %Windir% and
//   %Windir%\system32.
// - "UAC architecture", section Virtualization (same site): virtualization applies only to 32-bit
//   apps that are not elevated and have no requested execution level in a manifest; reads go to
//   the per-user copy first and to the original second.
// - Windows Internals, 6th edition, Part 1, chapter 6, "File Virtualization" (Microsoft Press):
//   the virtualized locations are %ProgramFiles%, %ProgramData% and %SystemRoot%; any file with an
//   executable extension (.exe, .bat, .scr, .vbs "and others") is excluded; the copy lies in
//   %LOCALAPPDATA%\VirtualStore under the original's path without its drive.
// - The Compatibility tab's "Run this program as an administrator" (Microsoft's help for program
//   compatibility settings) is the word RUNASADMIN among the flags of the value named by the
//   program's full path under Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Layers,
//   in HKEY_CURRENT_USER, or in HKEY_LOCAL_MACHINE for all users; such a program runs elevated,
//   and an elevated process is never virtualized (UAC architecture, above).
// - The VirtualStore and HKEY_CURRENT_USER are per user: those of the account the game runs as,
//   the desktop's user, whose profile and hive the registry names by the user's SID (ProfileList
//   and HKEY_USERS, "User profiles" and "HKEY_USERS" in the registry's documentation).
#include "os/gameview/VirtualStore.h"

#include <algorithm>
#include <array>
#include <utility>

#include "os/Paths.h"

namespace os::virtualstore {

namespace {

std::string_view WithoutFinalSeparators(std::string_view path) {
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  return path;
}

// The length of fullPath's part that root names, when fullPath lies below root; else 0.
std::size_t BelowRoot(std::string_view path, std::string_view root) {
  root = WithoutFinalSeparators(root);
  if (root.empty() || path.size() <= root.size() + 1 || !IsSeparator(path[root.size()])) return 0;
  return SamePath(path.substr(0, root.size()), root) ? root.size() : 0;
}

// Executable kinds of file, which the system never virtualizes.
bool IsExecutableKind(std::string_view path) {
  static constexpr std::array<std::string_view, 8> kExecutable = {".exe", ".dll", ".com", ".bat",
                                                                  ".cmd", ".scr", ".vbs", ".sys"};
  const std::string_view name = SplitPath(path).name;
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return false;
  for (const std::string_view kind : kExecutable)
    if (SameName(name.substr(dot), kind)) return true;
  return false;
}

// A program's file name: a name before ".exe".
bool IsProgramName(std::string_view name) {
  return name.size() > 4 && SameName(name.substr(name.size() - 4), ".exe");
}

// Whether the game of the file at path uses the originals: one of programs lies in one of the
// file's folders inside the virtualized folder (rootLength long). The OS layer sees
// the game's files (<game>\D3\BUSYO.BIN), not the game folder: every folder of the file's path
// counts, from its own up to, not including, the virtualized folder, which holds the installed
// programs of every maker and is no game's folder. A program below the file's folders (a
// "bin" folder of the game) is not counted: which files it uses cannot be told.
bool StartedFrom(std::string_view path, std::size_t rootLength,
                 const std::vector<std::string>& programs) {
  for (const std::string& program : programs) {
    const PathParts parts = SplitPath(program);
    if (parts.folder.empty() || !IsProgramName(parts.name)) continue;
    if (BelowRoot(path, parts.folder) > rootLength) return true;
  }
  return false;
}

}  // namespace

bool UnderVirtualizedFolder(std::string_view fullPath, const std::vector<std::string>& roots) {
  std::string unc;
  const std::string_view path = PlainForm(fullPath, unc);
  for (const std::string& root : roots)
    if (BelowRoot(path, root) != 0) return true;
  return false;
}

namespace {

// Where the VirtualStore copy of the file at fullPath is or would be, whether the game uses the
// originals all the same, and where in the copy the virtualized folder's part ends (before its
// separator).
std::optional<std::string> CopyAndRootEnd(std::string_view fullPath, const View& view,
                                          std::size_t& rootEnd, bool& usesOriginals) {
  std::string unc;
  const std::string_view path = PlainForm(fullPath, unc);
  if (view.store.empty() || IsExecutableKind(path)) return std::nullopt;
  for (const std::string& root : view.roots) {
    const std::size_t rootLength = BelowRoot(path, root);
    if (rootLength == 0) continue;
    usesOriginals = StartedFrom(path, rootLength, view.programsUsingOriginals);
    // Below the store the path keeps its own spelling, with one "\\" between its names.
    std::string copy;
    copy.reserve(view.store.size() + path.size());
    copy = WithoutFinalSeparators(view.store);
    const std::size_t drive = IsDrivePath(path) ? 2 : 0;  // "C:" goes; "\\server" stays
    for (std::size_t i = drive; i < path.size(); ++i) {
      if (i == rootLength) rootEnd = copy.size();
      if (!IsSeparator(path[i]))
        copy += path[i];
      else if (copy.back() != '\\')
        copy += '\\';
    }
    return copy;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CopyPathOf(std::string_view fullPath, const View& view) {
  std::size_t rootEnd = 0;
  bool usesOriginals = false;
  std::optional<std::string> copy = CopyAndRootEnd(fullPath, view, rootEnd, usesOriginals);
  return usesOriginals ? std::nullopt : copy;
}

GameFile FileToUse(const std::string& path, const std::string& fullPath, const View& view,
                   const Lookups& lookups) {
  std::size_t rootEnd = 0;
  bool usesOriginals = false;
  GameFile file{path, CopyAndRootEnd(fullPath, view, rootEnd, usesOriginals)};
  if (usesOriginals) {
    file.unusedCopy = std::move(file.copy);
    file.copy.reset();
  }
  if (!file.copy) return file;
  const std::string& copy = *file.copy;
  if (lookups.seen) {
    // The folder below the virtualized folder's own (a maker's or a game's, whose absence settles
    // every file of the game) is listed, then each deeper one that the copy goes through, each
    // once for the whole burst; the copy's own folder is found in the list of the one above.
    auto listed = [&](std::size_t end) -> const std::optional<std::vector<std::string>>& {
      const std::string_view folder(copy.data(), end);
      if (const auto seen = lookups.seen->find(folder); seen != lookups.seen->end())
        return seen->second;
      const std::string key(folder);
      return lookups.seen->emplace(key, lookups.foldersIn(key)).first->second;
    };
    std::size_t end = copy.find('\\', rootEnd + 1);
    const std::optional<std::vector<std::string>>* folders = nullptr;
    if (end != std::string::npos && !*(folders = &listed(end))) return file;
    for (std::size_t next = end == std::string::npos ? end : copy.find('\\', end + 1);
         next != std::string::npos; end = next, next = copy.find('\\', end + 1)) {
      const std::string_view name(copy.data() + end + 1, next - end - 1);
      if (std::none_of((*folders)->begin(), (*folders)->end(),
                       [&](const std::string& folder) { return SameName(folder, name); }))
        return file;
      if (copy.find('\\', next + 1) == std::string::npos) break;  // the copy's own folder
      if (!*(folders = &listed(next))) return file;
    }
  }
  if (lookups.isFile(copy)) file.used = copy;
  return file;
}

std::optional<std::string> DesktopUsersLocalAppData(std::string_view ownSid,
                                                    const DesktopUser& desktop) {
  // This program's own account, or one that the system did not name, or a user whose flags
  // cannot be read: nothing tells another player's files.
  if (ownSid.empty() || desktop.sid.empty() || desktop.sid == ownSid || !desktop.hiveLoaded)
    return std::nullopt;
  // Windows' default since Vista where the user's value names none.
  std::string folder =
      desktop.localAppData.empty() ? "%USERPROFILE%\\AppData\\Local" : desktop.localAppData;
  constexpr std::string_view kProfile = "%USERPROFILE%";
  if (folder.size() >= kProfile.size() && SameName(folder.substr(0, kProfile.size()), kProfile)) {
    if (desktop.profile.empty()) return std::nullopt;
    folder = std::string(WithoutFinalSeparators(desktop.profile)) + folder.substr(kProfile.size());
  }
  // Another variable would be expanded for this program's account, not that user's.
  const bool absolute = IsDrivePath(folder) ||
                        (folder.size() >= 2 && IsSeparator(folder[0]) && IsSeparator(folder[1]));
  if (!absolute || folder.find('%') != std::string::npos) return std::nullopt;
  return std::string(WithoutFinalSeparators(folder));
}

}  // namespace os::virtualstore
