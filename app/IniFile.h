// An INI file held wholly in memory: read once at creation, every write rewrites the whole file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/IniDocument.h"
#include "os/Os.h"

namespace app {

class IniFile {
 public:
  // Reads the whole file when it exists; a missing file gives empty settings and creates nothing.
  // A file that exists but cannot be read (a folder of that name, no permission, larger than
  // 16 MiB, UTF-16 text, a drive that is gone) gives empty settings too: the error is kept for
  // ThrowIfUnreadable, and every write is refused, so a file whose content was never seen is
  // never replaced.
  explicit IniFile(std::string path);

  // Throws the os::FileError met when reading the file at creation, if any.
  void ThrowIfUnreadable() const;

  // Section and key names match without regard to ASCII letter case; the first match counts.
  std::string ReadText(const std::string& section, const std::string& key,
                       const std::string& defaultValue) const;
  // Leading spaces, an optional sign, decimal digits or "$" and hexadecimal digits, within the
  // 32-bit signed range with the sign applied ("$FFFFFFFF" is out of range, not -1); anything
  // else (or a missing key) gives the default.
  std::int32_t ReadNumber(const std::string& section, const std::string& key,
                          std::int32_t defaultValue) const;
  // Sets the value in memory, then rewrites the file (throws os::FileError on failure; the
  // in-memory value stays set). Names or a value that the file could not give back as passed (a
  // line break, a key holding "=", spaces at either end, ...) are refused with
  // std::invalid_argument before anything changes; so is every write to a file that could not
  // be read, with an os::FileError naming the file and the cause.
  void WriteText(const std::string& section, const std::string& key, const std::string& value);
  void WriteNumber(const std::string& section, const std::string& key, std::int32_t value);
  // A text larger than the 16 MiB that creation reads is refused with an os::FileError naming
  // the file and the limit, and the file stays as it was.
  void Flush();

 private:
  void RefuseUnreadFile() const;

  std::string path_;
  IniDocument doc_;
  std::optional<os::FileError> readError_;
};

// The settings file of an executable: its path less the last four characters, plus ".ini".
// Characters are UTF-8 code points (a byte that is no part of a valid sequence counts as one);
// a path of fewer than four characters gives ".ini".
std::string SettingsPathFor(const std::string& executablePath);

}  // namespace app
