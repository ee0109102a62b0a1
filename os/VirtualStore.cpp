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
#include "os/VirtualStore.h"

#include <array>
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

// The length of fullPath's part that root names, when fullPath lies below root; else 0.
std::size_t BelowRoot(std::string_view path, std::string_view root) {
  while (!root.empty() && IsSeparator(root.back())) root.remove_suffix(1);
  if (root.empty() || path.size() <= root.size() + 1 || !IsSeparator(path[root.size()])) return 0;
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

std::optional<View>& Override() {
  static std::optional<View> view;
  return view;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  const std::u16string x = Utf8ToUtf16(a), y = Utf8ToUtf16(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (Upper(x[i]) != Upper(y[i])) return false;
  return true;
}

std::optional<std::string> CopyPathOf(std::string_view fullPath, const View& view) {
  std::string unc;
  const std::string_view path = WithoutLongPrefix(fullPath, unc);
  if (view.store.empty() || IsExecutableKind(path)) return std::nullopt;
  for (const std::string& root : view.roots) {
    if (BelowRoot(path, root) == 0) continue;
    // Below the store the path keeps its own spelling, with one "\" between its names.
    std::string copy = view.store;
    while (!copy.empty() && IsSeparator(copy.back())) copy.pop_back();
    for (const char c : path.substr(DriveLength(path))) {
      if (!IsSeparator(c))
        copy += c;
      else if (copy.back() != '\\')
        copy += '\\';
    }
    return copy;
  }
  return std::nullopt;
}

std::string FileToUse(const std::string& fullPath, const View& view,
                      const std::function<bool(const std::string&)>& exists) {
  const std::optional<std::string> copy = CopyPathOf(fullPath, view);
  return copy && exists(*copy) ? *copy : fullPath;
}

void OverrideView(std::optional<View> view) { Override() = std::move(view); }

}  // namespace os::virtualstore

namespace os::detail {

GameFile AsTheGameSeesIt(const std::string& path) {
  static const virtualstore::View system = SystemVirtualStoreView();
  const virtualstore::View& view = virtualstore::Override() ? *virtualstore::Override() : system;
  if (view.roots.empty() || HasZeroByte(path)) return {path, std::nullopt};
  const std::optional<std::string> copy = virtualstore::CopyPathOf(FullLongPath(path), view);
  if (copy && IsFileAt(*copy)) return {*copy, copy};
  return {path, copy};
}

}  // namespace os::detail
