// An INI file held wholly in memory: read once at creation, every write rewrites the whole file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace app {

class IniDocument;

class IniFile {
 public:
  // Reads the whole file when it exists; a missing file gives empty settings and creates nothing.
  explicit IniFile(std::string path);
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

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
  // std::invalid_argument before anything changes.
  void WriteText(const std::string& section, const std::string& key, const std::string& value);
  void WriteNumber(const std::string& section, const std::string& key, std::int32_t value);
  void Flush();

  const std::string& Path() const { return path_; }
  // The file text that a rewrite writes: CR LF line ends, no byte-order mark added.
  std::string Text() const;

 private:
  std::string path_;
  std::unique_ptr<IniDocument> doc_;
};

// The settings file of an executable: its path less the last four characters, plus ".ini".
// Characters are UTF-8 code points (a byte that is no part of a valid sequence counts as one);
// a path of fewer than four characters gives ".ini".
std::string SettingsPathFor(const std::string& executablePath);

}  // namespace app
