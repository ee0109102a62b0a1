// Path forms on Windows: the full, long, literal form that every call is handed.
#include "os/Paths.h"
#include "os/Win32.h"

namespace os::detail {

namespace {

using win32::Narrow;
using win32::Wide;

bool StartsWith(std::wstring_view s, std::wstring_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// The "\\?\" form of a plain full path: a drive path, or a network path
// ("\\?\UNC\server\share..."). Anything else (a device) has none and stays as it is.
std::wstring LiteralForm(const std::wstring& full) {
  if (IsDrivePath<wchar_t>(full)) return L"\\\\?\\" + full;
  if (StartsWith(full, L"\\\\") && !StartsWith(full, L"\\\\.\\") && !StartsWith(full, L"\\\\?\\"))
    return L"\\\\?\\UNC\\" + full.substr(2);
  return full;
}

// The literal form of the plain full path with the short (8.3) names in the longest part of it that
// exists given as the long ones; the rest cannot have short names. A part shorter than MAX_PATH is
// looked up as it is: Wine's GetLongPathNameW hands a "\\?\" path back unconverted (measured,
// Wine 8).
std::wstring WithLongNames(const std::wstring& full) {
  const std::wstring literal = LiteralForm(full);
  const std::size_t prefix = literal.size() - full.size();  // the literal form's extra letters
  // Down to the first name below the drive ("C:\x") or the server: those above have no short name.
  for (std::size_t end = literal.size(); end != std::wstring::npos && end > prefix + 2;
       end = literal.find_last_of(L'\\', end - 1)) {
    const bool plain = end - prefix < MAX_PATH;
    const std::wstring asked = plain ? full.substr(0, end - prefix) : literal.substr(0, end);
    const DWORD length = GetLongPathNameW(asked.c_str(), nullptr, 0);
    if (length == 0) continue;  // this part does not exist: try the folder above
    std::wstring found(length, L'\0');
    const DWORD got = GetLongPathNameW(asked.c_str(), found.data(), length);
    if (got == 0 || got >= length) continue;
    found.resize(got);
    return (plain ? LiteralForm(found) : found) + literal.substr(end);
  }
  return literal;
}

// The literal form of a plain full path, its short names looked up where it has any: the
// system's own short names hold a "~", so other paths need not be looked up name by name.
std::wstring LiteralWithLongNames(const std::wstring& full) {
  return full.find(L'~') == std::wstring::npos ? LiteralForm(full) : WithLongNames(full);
}

}  // namespace

std::string FullLongPath(const std::string& path) {
  std::string storage;
  if (StartsWith(Wide(path), L"\\\\?\\")) {
    // Taken literally by the system, "." and ".." included: only its short names are looked up.
    const std::string_view plain = PlainForm(path, storage);
    if (plain.size() == path.size() || path.find('~') == std::string::npos) return path;
    return Narrow(WithLongNames(Wide(plain)));
  }
  const std::wstring wide = Wide(path);
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return path;
  full.resize(written);
  // A device path ("\\.\C:\...", resolved above) that names a file on a drive or a share is that
  // file's path; a device stays as the system made it.
  const std::string resolved = Narrow(full);
  const std::string_view plain = PlainForm(resolved, storage);
  if (StartsWith(full, L"\\\\.\\") && plain.size() == resolved.size()) return resolved;
  return Narrow(LiteralWithLongNames(Wide(plain)));
}

bool SameFileName(std::string_view a, std::string_view b) { return SameName(a, b); }

std::wstring SystemPath(const std::string& path) { return Wide(FullLongPath(path)); }

}  // namespace os::detail
