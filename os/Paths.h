// Path forms: how a path splits, which paths the system would change, how names compare, and
// the one form in which the OS layer hands a path to the system.
#pragma once

#include <string>
#include <string_view>

namespace os {

// True when the two names are equal as Windows compares file names: ordinal, ignoring case by the
// system's uppercase table (CompareStringOrdinal with ignore case).
bool SameName(std::string_view a, std::string_view b);
// The same for two paths, "/" and "\" alike.
bool SamePath(std::string_view a, std::string_view b);

// True when path is already the form that the system would make of it (absolute, long names):
// a drive path with "\" between its names, none of them empty, "." or "..", none ending in a dot
// or a space (which the system drops), none holding a "~" or a ":" (a stream), none a device name.
// Such a path needs no call to the system before it is compared with the virtualized folders, so a
// game elsewhere costs a comparison of names. The system's own short names all hold a "~"; a short
// name set by hand without one (fsutil file setshortname) is taken for the long name it looks like.
bool AlreadyFull(std::string_view path);

// A name that the system takes for a device in any folder, whatever follows its first dot: CON,
// PRN, AUX, NUL, CONIN$, CONOUT$, and COM or LPT with one digit or a superscript 1, 2 or 3, spaces
// before the dot dropped.
bool IsDeviceName(std::string_view name);

bool IsSeparator(char c);

// A drive path: an ASCII letter, ":" and a separator ("C:\...").
template <class Char>
bool IsDrivePath(std::basic_string_view<Char> path) {
  const auto letter = [](Char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return path.size() >= 3 && letter(path[0]) && path[1] == ':' &&
         (path[2] == '\\' || path[2] == '/');
}
inline bool IsDrivePath(std::string_view path) { return IsDrivePath<char>(path); }

// The folder of path, with its final separator (empty where path has none), and its name.
struct PathParts {
  std::string_view folder;
  std::string_view name;
};
PathParts SplitPath(std::string_view path);

// The plain form of a path in the literal form "\\?\" or the device form "\\.\" that names a file:
// "C:\..." for "\\?\C:\...", "\\server\share..." for "\\?\UNC\server\share..." (held in storage);
// any other path as it is.
std::string_view PlainForm(std::string_view path, std::string& storage);

namespace detail {

// The one form in which the OS layer hands a path to the system, and in which the VirtualStore rule
// reads it. On Windows: absolute (a relative path is taken from the current folder), with "/" as
// "\", "." and ".." parts resolved as the system resolves them, the system's short names (those
// with a "~") as the long ones they stand for, in the "\\?\" form, which the system takes literally
// and without the MAX_PATH limit. A path in that form is taken as it is but for its short names;
// one in the device form "\\.\" is resolved as the system resolves it and, where it names a file on
// a drive or a share, given in the "\\?\" form; a device ("\\.\NUL") and a path that the system
// cannot make absolute (it then refuses it with its own error at every call alike) stay as they
// are. On POSIX, where the system resolves every path itself, the path as given.
std::string FullLongPath(const std::string& path);

// Equal as this system compares file names: SameName on Windows, byte for byte on POSIX.
bool SameFileName(std::string_view a, std::string_view b);

// The one conversion of a path for a system call: FullLongPath in UTF-16 on Windows, what every
// Win32 call of the OS layer is handed; on POSIX the path with "\" as "/".
#ifdef _WIN32
std::wstring SystemPath(const std::string& path);
#else
std::string SystemPath(const std::string& path);
#endif

}  // namespace detail

}  // namespace os
