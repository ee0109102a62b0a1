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
#include "os/VirtualStore.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "os/Os.h"
#include "os/OsInternal.h"

namespace os::virtualstore {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The one case rule of the tree for file names. Windows folds a name unit by unit through its
// uppercase table; these are the pairs of that table in the scripts that folder names are written
// in (Latin, Greek, Cyrillic, full-width Latin). Scripts without case (Japanese) fold to
// themselves. The Windows tests check the table against CompareStringOrdinal.
char16_t Upper(char16_t c) {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
      (c >= 0x430 && c <= 0x44F) || (c >= 0xFF41 && c <= 0xFF5A))
    return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  // Latin Extended-A: pairs of an upper-case letter and the lower-case one after it, the run
  // from U+0139 to U+0148 and the one from U+0179 to U+017E starting one later.
  const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  const bool evenPairs =
      (c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
  if ((evenPairs && c % 2 == 1) || (oddPairs && c % 2 == 0)) return static_cast<char16_t>(c - 1);
  return c;
}

std::string_view WithoutFinalSeparators(std::string_view path) {
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  return path;
}

// The path without a "\\?\" prefix, in the form the roots have: a drive path or "\\server\...".
std::string_view WithoutLongPrefix(std::string_view path, std::string& unc) {
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == '?' &&
      IsSeparator(path[3])) {
    path.remove_prefix(4);
    if (path.size() >= 4 && SameName(path.substr(0, 3), "UNC") && IsSeparator(path[3])) {
      unc = "\\\\" + std::string(path.substr(4));
      return unc;
    }
  }
  return path;
}

// SameName for names in ASCII, the usual case, without converting them: nullopt where either
// name goes beyond ASCII (the table folds no other letter to an ASCII one, so names equal up to
// there are told apart by the rest alone). With separatorsAlike, "/" and "\\" are equal.
std::optional<bool> SameAsciiName(std::string_view a, std::string_view b, bool separatorsAlike) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 0x80 || y >= 0x80) return std::nullopt;
    if (separatorsAlike && IsSeparator(a[i]) && IsSeparator(b[i])) continue;
    if (Upper(x) != Upper(y)) return false;
  }
  return a.size() == b.size();
}

// The length of fullPath's part that root names, when fullPath lies below root; else 0.
std::size_t BelowRoot(std::string_view path, std::string_view root) {
  root = WithoutFinalSeparators(root);
  if (root.empty() || path.size() <= root.size() + 1 || !IsSeparator(path[root.size()])) return 0;
  if (const auto same = SameAsciiName(path.substr(0, root.size()), root, true))
    return *same ? root.size() : 0;
  // Separators are equal whichever way they lean.
  std::string a(path.substr(0, root.size())), b(root);
  for (std::string* s : {&a, &b})
    for (char& c : *s)
      if (c == '/') c = '\\';
  return SameName(a, b) ? root.size() : 0;
}

// Executable kinds of file, which the system never virtualizes.
bool IsExecutableKind(std::string_view path) {
  static constexpr std::array<std::string_view, 8> kExecutable = {".exe", ".dll", ".com", ".bat",
                                                                  ".cmd", ".scr", ".vbs", ".sys"};
  const auto slash = path.find_last_of("\\/");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return false;
  for (const std::string_view kind : kExecutable)
    if (SameName(name.substr(dot), kind)) return true;
  return false;
}

// The drive of a drive path ("C:"); a path without one is kept whole below the store.
std::size_t DriveLength(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

// Whether the game of the file at path runs elevated: a program set to run as administrator lies
// in one of the file's folders inside the virtualized folder (rootLength long). The OS layer sees
// the game's files (<game>\D3\BUSYO.BIN), not the game folder: every folder of the file's path
// counts, from its own up to, not including, the virtualized folder, which holds the installed
// programs of every maker and is no game's folder. A program below the file's folders (a
// "bin" folder of the game) is not counted: which files it uses cannot be told.
bool StartedElevated(std::string_view path, std::size_t rootLength,
                     const std::vector<std::string>& programs) {
  for (const std::string& program : programs) {
    const std::size_t slash = program.find_last_of("\\/");
    if (slash == std::string::npos) continue;
    const std::string_view name = std::string_view(program).substr(slash + 1);
    if (name.size() <= 4 || !SameName(name.substr(name.size() - 4), ".exe")) continue;
    if (BelowRoot(path, std::string_view(program).substr(0, slash)) > rootLength) return true;
  }
  return false;
}

std::optional<View>& Override() {
  static std::optional<View> view;
  return view;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (const auto same = SameAsciiName(a, b, false)) return *same;
  const std::u16string x = Utf8ToUtf16(a), y = Utf8ToUtf16(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (Upper(x[i]) != Upper(y[i])) return false;
  return true;
}

bool FlagsRunElevated(std::string_view flags) {
  for (std::size_t start = 0; start <= flags.size();) {
    std::size_t end = flags.find(' ', start);
    if (end == std::string_view::npos) end = flags.size();
    if (SameName(flags.substr(start, end - start), "RUNASADMIN")) return true;
    start = end + 1;
  }
  return false;
}

bool AlreadyFull(std::string_view path) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() < 4 || !letter(path[0]) || path[1] != ':' || path[2] != '\\') return false;
  // The names that the system takes for a device in any folder, with or without an extension.
  static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN", "AUX",
                                                               "NUL", "COM", "LPT"};
  std::size_t start = 3;
  for (;;) {
    const std::size_t end = std::min(path.find('\\', start), path.size());
    const std::string_view name = path.substr(start, end - start);
    if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ' ||
        name.find_first_of("/~:") != std::string_view::npos)
      return false;
    const std::string_view base = name.substr(0, name.find('.'));
    for (const std::string_view device : kDevices) {
      const bool numbered = device == "COM" || device == "LPT";
      if (base.size() == device.size() + (numbered ? 1 : 0) &&
          SameName(base.substr(0, 3), device) && (!numbered || (base[3] >= '0' && base[3] <= '9')))
        return false;
    }
    if (end == path.size()) return true;
    start = end + 1;
  }
}

bool UnderVirtualizedFolder(std::string_view fullPath, const std::vector<std::string>& roots) {
  std::string unc;
  const std::string_view path = WithoutLongPrefix(fullPath, unc);
  for (const std::string& root : roots)
    if (BelowRoot(path, root) != 0) return true;
  return false;
}

namespace {

// CopyPathOf, and where in the copy the virtualized folder's part ends (before its separator).
std::optional<std::string> CopyAndRootEnd(std::string_view fullPath, const View& view,
                                          std::size_t& rootEnd) {
  std::string unc;
  const std::string_view path = WithoutLongPrefix(fullPath, unc);
  if (view.store.empty() || IsExecutableKind(path)) return std::nullopt;
  for (const std::string& root : view.roots) {
    const std::size_t rootLength = BelowRoot(path, root);
    if (rootLength == 0) continue;
    if (StartedElevated(path, rootLength, view.elevatedPrograms)) return std::nullopt;
    // Below the store the path keeps its own spelling, with one "\\" between its names.
    std::string copy;
    copy.reserve(view.store.size() + path.size());
    copy = WithoutFinalSeparators(view.store);
    const std::size_t drive = DriveLength(path);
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
  return CopyAndRootEnd(fullPath, view, rootEnd);
}

GameFile FileToUse(const std::string& path, const std::string& fullPath, const View& view,
                   const Lookups& lookups) {
  std::size_t rootEnd = 0;
  GameFile file{path, CopyAndRootEnd(fullPath, view, rootEnd)};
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

namespace {
thread_local FoldersSeen* foldersSeenHere = nullptr;
}  // namespace

OneLookPerFolder::OneLookPerFolder() : outer_(std::exchange(foldersSeenHere, &seen_)) {}

OneLookPerFolder::~OneLookPerFolder() { foldersSeenHere = outer_; }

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
  const bool absolute =
      (folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) &&
       folder[1] == ':' && IsSeparator(folder[2])) ||
      (folder.size() >= 2 && IsSeparator(folder[0]) && IsSeparator(folder[1]));
  if (!absolute || folder.find('%') != std::string::npos) return std::nullopt;
  return std::string(WithoutFinalSeparators(folder));
}

void OverrideView(std::optional<View> view) { Override() = std::move(view); }

}  // namespace os::virtualstore

namespace os::detail {

GameFile AsTheGameSeesIt(const std::string& path) {
  if (HasZeroByte(path)) return {path, std::nullopt};
  const std::optional<virtualstore::View>& override = virtualstore::Override();
  static const std::vector<std::string> systemRoots =
      SystemVirtualizes() ? SystemProtectedFolders() : std::vector<std::string>();
  const std::vector<std::string>& roots = override ? override->roots : systemRoots;
  if (roots.empty()) return {path, std::nullopt};
  // A path already in its full form is compared as it is: a game elsewhere costs no call.
  const std::string full = virtualstore::AlreadyFull(path) ? path : FullLongPath(path);
  if (!override && !virtualstore::UnderVirtualizedFolder(full, roots)) return {path, std::nullopt};
  const virtualstore::Lookups lookups{IsFileAt, FoldersIn, virtualstore::foldersSeenHere};
  if (override) return virtualstore::FileToUse(path, full, *override, lookups);
  // Asked at the first path below a virtualized folder, not at the program's start.
  static const virtualstore::View system = SystemVirtualStoreView(systemRoots);
  return virtualstore::FileToUse(path, full, system, lookups);
}

}  // namespace os::detail
