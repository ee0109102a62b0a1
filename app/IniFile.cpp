#include "app/IniFile.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app {

namespace {
// Far beyond any settings file the program writes, and small enough to hold in memory at once.
// The one limit for reading and for writing: a rewrite that the next start would refuse to read
// would lock the program out of its own settings.
constexpr std::uint64_t kMaxSettingsFileSize = 16 * 1024 * 1024;
constexpr const char* kMaxSettingsFileSizeText = "16 MiB";

// A file saved as "Unicode" by an editor: read as UTF-8 it would look empty, and a rewrite would
// mix UTF-8 lines into it.
bool BeginsWithUtf16ByteOrderMark(std::string_view text) {
  return text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
}
}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  std::string contents;
  try {
    if (!os::ReadWholeFile(path_, contents, kMaxSettingsFileSize)) return;
  } catch (const os::FileError& e) {
    readError_ = e;
    return;
  }
  if (BeginsWithUtf16ByteOrderMark(contents)) {
    readError_ = os::FileError(
        os::FileError::Kind::Other, 0, path_,
        "Cannot read \"" + path_ + "\": it is UTF-16 text, and settings are read as UTF-8 only");
    return;
  }
  doc_ = IniDocument::Parse(std::move(contents));
}

void IniFile::ThrowIfUnreadable() const {
  if (readError_) throw *readError_;
}

void IniFile::RefuseUnreadFile() const {
  if (!readError_) return;
  // A rewrite would put the few keys of this run in place of whatever the file holds.
  throw os::FileError(readError_->kind(), readError_->code(), path_,
                      "Cannot write \"" + path_ + "\": it could not be read, and a rewrite would " +
                          "lose what it holds. " + readError_->what());
}

std::string IniFile::ReadText(const std::string& section, const std::string& key,
                              const std::string& defaultValue) const {
  std::optional<std::string_view> value = doc_.Find(section, key);
  return value ? std::string(*value) : defaultValue;
}

std::int32_t IniFile::ReadNumber(const std::string& section, const std::string& key,
                                 std::int32_t defaultValue) const {
  std::optional<std::string_view> value = doc_.Find(section, key);
  if (!value) return defaultValue;
  return ParseIniNumber(*value).value_or(defaultValue);
}

void IniFile::WriteText(const std::string& section, const std::string& key,
                        const std::string& value) {
  RefuseUnreadFile();
  // Written as it came, such a value would read back as something else or break the lines
  // around it.
  if (const char* why = IniDocument::WhyUnstorable(section, key, value))
    throw std::invalid_argument("Cannot store [" + section + "] " + key + " in \"" + path_ +
                                "\": " + why);
  doc_.Set(section, key, value);
  Flush();
}

void IniFile::WriteNumber(const std::string& section, const std::string& key, std::int32_t value) {
  WriteText(section, key, std::to_string(value));
}

void IniFile::Flush() {
  RefuseUnreadFile();
  const std::string text = doc_.Text();
  if (text.size() > kMaxSettingsFileSize)
    throw os::FileError(os::FileError::Kind::Other, 0, path_,
                        "Cannot write \"" + path_ + "\": its new text of " +
                            std::to_string(text.size()) + " bytes would be larger than " +
                            kMaxSettingsFileSizeText +
                            ", the most that the program reads at its next start");
  os::WriteFileAtomically(path_, text);
}

std::string SettingsPathFor(const std::string& executablePath) {
  // A cut of characters, not a change of extension: "editor" becomes "ed.ini".
  constexpr std::size_t kCut = 4;
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < executablePath.size();
       i += os::Utf8CodePointAt(executablePath, i).length)
    starts.push_back(i);
  const std::size_t keep = starts.size() > kCut ? starts[starts.size() - kCut] : 0;
  return executablePath.substr(0, keep) + ".ini";
}

}  // namespace app
