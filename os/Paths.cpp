#include "os/Paths.h"

#include <algorithm>
#include <array>
#include <optional>

#include "os/Os.h"

namespace os {

namespace {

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
  // Greek with tonos: ά to Ά, έ ή ί to Έ Ή Ί, ό to Ό, ύ ώ to Ύ Ώ.
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return static_cast<char16_t>(c - 0x25);
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return static_cast<char16_t>(c - 0x3F);
  // Latin Extended-A: pairs of an upper-case letter and the lower-case one after it, the run
  // from U+0139 to U+0148 and the one from U+0179 to U+017E starting one later; Cyrillic Ґ ґ.
  const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  const bool evenPairs = (c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) ||
                         (c >= 0x14A && c <= 0x177) || c == 0x491;
  if ((evenPairs && c % 2 == 1) || (oddPairs && c % 2 == 0)) return static_cast<char16_t>(c - 1);
  return c;
}

// Names in ASCII, the usual case, compare without being converted: nullopt where either goes
// beyond ASCII (the table folds no other letter to an ASCII one, so names equal up to there are
// told apart by the rest alone). With separatorsAlike, "/" and "\\" are equal.
std::optional<bool> SameAsciiName(std::string_view a, std::string_view b, bool separatorsAlike) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 0x80 || y >= 0x80) return std::nullopt;
    if (separatorsAlike && IsSeparator(a[i]) && IsSeparator(b[i])) continue;
    if (Upper(x) != Upper(y)) return false;
  }
  return a.size() == b.size();
}

bool SameText(std::string_view a, std::string_view b, bool separatorsAlike) {
  if (const auto same = SameAsciiName(a, b, separatorsAlike)) return *same;
  const std::u16string x = Utf8ToUtf16(a), y = Utf8ToUtf16(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const bool separators =
        separatorsAlike && (x[i] == u'/' || x[i] == u'\\') && (y[i] == u'/' || y[i] == u'\\');
    if (!separators && Upper(x[i]) != Upper(y[i])) return false;
  }
  return true;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) { return SameText(a, b, false); }

bool SamePath(std::string_view a, std::string_view b) { return SameText(a, b, true); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

PathParts SplitPath(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string_view::npos) return {{}, path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool IsDeviceName(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN",    "AUX",
                                                               "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view device : kDevices)
    if (SameName(base, device)) return true;
  if (base.size() < 4 ||
      !(SameName(base.substr(0, 3), "COM") || SameName(base.substr(0, 3), "LPT")))
    return false;
  const std::string_view number = base.substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool AlreadyFull(std::string_view path) {
  if (path.size() < 4 || !IsDrivePath(path) || path[2] != '\\') return false;
  std::size_t start = 3;
  for (;;) {
    const std::size_t end = std::min(path.find('\\', start), path.size());
    const std::string_view name = path.substr(start, end - start);
    if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ' ||
        name.find_first_of("/~:") != std::string_view::npos || IsDeviceName(name))
      return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

std::string_view PlainForm(std::string_view path, std::string& storage) {
  const bool prefixed = path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
                        (path[2] == '?' || path[2] == '.') && IsSeparator(path[3]);
  if (!prefixed) return path;
  const std::string_view rest = path.substr(4);
  if (IsDrivePath(rest)) return rest;
  if (rest.size() >= 4 && SameName(rest.substr(0, 3), "UNC") && IsSeparator(rest[3])) {
    storage = "\\\\" + std::string(rest.substr(4));
    return storage;
  }
  return path;
}

}  // namespace os
