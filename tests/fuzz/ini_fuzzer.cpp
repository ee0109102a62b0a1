// Feeds arbitrary bytes to the settings file reader and writer, in memory only.
//
// Each input gives a file text and one edit (section, key, value, a number). The harness checks
// that a rewrite loses nothing but the line-end style, that a rewritten text reads back as the
// same entries and rewrites to itself, that an edit reads back and leaves every other answer
// alone, and that numbers read as an independent conversion says they should.
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/IniDocument.h"

namespace {

using app::IniDocument;

#define CHECK(condition)                                                                 \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The text with every line end (CR LF, LF or a lone CR) made CR LF and the last line ended.
std::string NormaliseLineEnds(std::string_view text) {
  std::string out;
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    out += kByteOrderMark;
    text.remove_prefix(kByteOrderMark.size());
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  if (!text.empty() && text.back() != '\r' && text.back() != '\n') out += "\r\n";
  return out;
}

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A read worked out a second way, line by line from a rewritten text (every line ends in CR LF),
// with no index of sections.
std::optional<std::string_view> ReferenceFind(std::string_view text, std::string_view section,
                                              std::string_view key) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.remove_prefix(kByteOrderMark.size());
  bool inSection = false;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    const std::string_view line = TrimBlanks(text.substr(0, end));
    text.remove_prefix(end + 2);
    if (!line.empty() && line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos) continue;  // neither a header nor a key
      if (inSection) return std::nullopt;             // the first section of the name has ended
      inSection = SameName(TrimBlanks(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection || line.empty() || line.front() == ';' || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = TrimBlanks(line.substr(0, equals));
    if (!name.empty() && SameName(name, key)) return TrimBlanks(line.substr(equals + 1));
  }
  return std::nullopt;
}

std::size_t CountLines(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string_view::npos;
       at = text.find("\r\n", at + 2))
    ++n;
  return n;
}

// The number form worked out a second way, with the standard library's conversion.
std::optional<std::int32_t> ReferenceNumber(std::string_view text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return std::nullopt;
  text.remove_prefix(i);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  }
  // from_chars takes a sign of its own; here the sign has been had already.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (magnitude > (1ull << 31)) return std::nullopt;
  const std::int64_t value =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

void CheckLookups(const IniDocument& doc, const std::vector<IniDocument::Entry>& entries) {
  const std::string text = doc.Text();
  const std::size_t limit = entries.size() < 64 ? entries.size() : 64;
  for (std::size_t i = 0; i < limit; ++i) {
    const IniDocument::Entry& e = entries[i];
    std::optional<std::string_view> found = doc.Find(e.section, e.key);
    CHECK(found == ReferenceFind(text, e.section, e.key));
    // Only the first section of that name counts, so a key of a later one may be missing; a
    // key that is found has the value of the first entry with both names.
    if (!found) continue;
    for (const IniDocument::Entry& first : entries) {
      if (SameName(first.section, e.section) && SameName(first.key, e.key)) {
        CHECK(*found == first.value);
        break;
      }
    }
    CHECK(app::ParseIniNumber(e.value) == ReferenceNumber(e.value));
  }
}

void CheckEdit(std::string_view text, const IniDocument& before, const std::string& section,
               const std::string& key, const std::string& value, std::int32_t number) {
  if (IniDocument::WhyUnstorable(section, key, value) != nullptr) return;
  IniDocument edited = IniDocument::Parse(std::string(text));
  const bool hadKey = before.Find(section, key).has_value();
  CHECK(before.Find(section, key) == ReferenceFind(before.Text(), section, key));
  edited.Set(section, key, value);
  CHECK(edited.Find(section, key) == std::optional<std::string_view>(value));

  const std::string rewritten = edited.Text();
  IniDocument reread = IniDocument::Parse(rewritten);
  CHECK(reread.Find(section, key) == std::optional<std::string_view>(value));
  CHECK(reread.Entries() == edited.Entries());
  CHECK(reread.Text() == rewritten);

  // A found key changes its line; otherwise a key line is added, maybe with a section header
  // and an empty line before it.
  const std::size_t grown = CountLines(rewritten) - CountLines(before.Text());
  CHECK(hadKey ? grown == 0 : grown >= 1 && grown <= 3);

  // Nothing else answers differently.
  const std::vector<IniDocument::Entry> entries = before.Entries();
  const std::size_t limit = entries.size() < 64 ? entries.size() : 64;
  for (std::size_t i = 0; i < limit; ++i) {
    const IniDocument::Entry& e = entries[i];
    CHECK(edited.Find(e.section, e.key) == ReferenceFind(rewritten, e.section, e.key));
    if (SameName(e.section, section) && SameName(e.key, key)) continue;
    CHECK(edited.Find(e.section, e.key) == before.Find(e.section, e.key));
  }

  // A second edit of the same key lands on the line the first one added, in place.
  const std::string numberText = std::to_string(number);
  edited.Set(section, key, numberText);
  CHECK(edited.Find(section, key) == std::optional<std::string_view>(numberText));
  const std::string twice = edited.Text();
  CHECK(CountLines(twice) == CountLines(rewritten));
  const IniDocument rereadTwice = IniDocument::Parse(twice);
  CHECK(rereadTwice.Text() == twice);
  CHECK(rereadTwice.Entries() == edited.Entries());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::int32_t number = input.ConsumeIntegral<std::int32_t>();
  const std::string section = input.ConsumeRandomLengthString(24);
  const std::string key = input.ConsumeRandomLengthString(24);
  const std::string value = input.ConsumeRandomLengthString(64);
  const std::string text = input.ConsumeRemainingBytesAsString();

  const IniDocument doc = IniDocument::Parse(text);
  const std::string once = doc.Text();
  CHECK(once == NormaliseLineEnds(text));
  const IniDocument again = IniDocument::Parse(once);
  CHECK(again.Text() == once);
  const std::vector<IniDocument::Entry> entries = doc.Entries();
  CHECK(again.Entries() == entries);
  CheckLookups(doc, entries);

  CheckEdit(text, doc, section, key, value, number);
  CHECK(app::ParseIniNumber(std::to_string(number)) == number);
  CHECK(app::ParseIniNumber(value) == ReferenceNumber(value));
  return 0;
}
