#include "app/IniFile.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace app {

namespace {
// Far beyond any settings file the program writes, and small enough to hold in memory at once.
constexpr std::uint64_t kMaxSettingsFileSize = 16 * 1024 * 1024;
}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  std::string contents;
  try {
    if (os::ReadWholeFile(path_, contents, kMaxSettingsFileSize))
      doc_ = IniDocument::Parse(std::move(contents));
  } catch (const os::FileError& e) {
    readError_ = e;
  }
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
  os::ReplaceFile(path_, doc_.Text());
}

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at s[0], or 1 when there is none.
std::size_t SequenceLength(const unsigned char* s, std::size_t n) {
  const unsigned char c = s[0];
  if (c >= 0xC2 && c <= 0xDF && n >= 2 && IsContinuation(s[1])) return 2;
  if (c >= 0xE0 && c <= 0xEF && n >= 3 && IsContinuation(s[1]) && IsContinuation(s[2])) {
    // No overlong forms and no UTF-16 surrogates.
    if (c == 0xE0 && s[1] < 0xA0) return 1;
    if (c == 0xED && s[1] >= 0xA0) return 1;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && n >= 4 && IsContinuation(s[1]) && IsContinuation(s[2]) &&
      IsContinuation(s[3])) {
    if (c == 0xF0 && s[1] < 0x90) return 1;
    if (c == 0xF4 && s[1] >= 0x90) return 1;
    return 4;
  }
  return 1;
}

}  // namespace

std::string SettingsPathFor(const std::string& executablePath) {
  // A cut of characters, not a change of extension: "editor" becomes "ed.ini".
  constexpr std::size_t kCut = 4;
  const auto* s = reinterpret_cast<const unsigned char*>(executablePath.data());
  const std::size_t n = executablePath.size();
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < n; i += SequenceLength(s + i, n - i)) starts.push_back(i);
  const std::size_t keep = starts.size() > kCut ? starts[starts.size() - kCut] : 0;
  return executablePath.substr(0, keep) + ".ini";
}

}  // namespace app
