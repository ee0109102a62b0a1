#include "app/IniDocument.h"

#include <limits>
#include <utility>

namespace app {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Narrows [begin, end) of text to its part without surrounding spaces and tabs.
void Trim(std::string_view text, std::size_t& begin, std::size_t& end) {
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
}

bool HasOuterBlanks(std::string_view text) {
  return !text.empty() && (IsBlank(text.front()) || IsBlank(text.back()));
}

bool IsBlankLine(std::string_view text) {
  for (char c : text)
    if (!IsBlank(c)) return false;
  return true;
}

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the ASCII letters fold: UTF-8 names with other letters must match byte for byte.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

IniDocument::Kind IniDocument::Classify(Line& line) {
  const std::string_view raw = line.raw;
  std::size_t begin = 0, end = raw.size();
  Trim(raw, begin, end);
  line.nameBegin = line.nameEnd = line.valueBegin = line.valueEnd = 0;
  if (begin == end || raw[begin] == ';' || raw[begin] == '#') return Kind::Other;
  if (raw[begin] == '[') {
    // Whatever follows the closing bracket is ignored, as a header is recognised by its start.
    std::size_t close = raw.find(']', begin + 1);
    if (close == std::string_view::npos) return Kind::Other;
    std::size_t nameBegin = begin + 1, nameEnd = close;
    Trim(raw, nameBegin, nameEnd);
    line.nameBegin = nameBegin;
    line.nameEnd = nameEnd;
    return Kind::Header;
  }
  std::size_t equals = raw.find('=', begin);
  if (equals == std::string_view::npos || equals >= end) return Kind::Other;
  std::size_t nameBegin = begin, nameEnd = equals;
  Trim(raw, nameBegin, nameEnd);
  if (nameBegin == nameEnd) return Kind::Other;  // "=value" names no key
  std::size_t valueBegin = equals + 1, valueEnd = end;
  Trim(raw, valueBegin, valueEnd);
  line.nameBegin = nameBegin;
  line.nameEnd = nameEnd;
  line.valueBegin = valueBegin;
  line.valueEnd = valueEnd;
  return Kind::Key;
}

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  std::size_t pos = 0;
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    doc.byteOrderMark_ = true;
    pos = kByteOrderMark.size();
  }
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    std::size_t next;
    if (end == std::string_view::npos) {
      end = next = text.size();
    } else {
      next = end + 1;
      if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    }
    Line line;
    line.raw.assign(text.substr(pos, end - pos));
    pos = next;
    Kind kind = Classify(line);
    if (kind == Kind::Header) {
      doc.sections_.push_back(Section{std::move(line), {}});
    } else if (doc.sections_.empty()) {
      // Not readable before the first header, but kept for the rewrite.
      doc.preamble_.push_back(std::move(line));
    } else {
      doc.sections_.back().body.push_back(std::move(line));
    }
  }
  return doc;
}

std::string IniDocument::Text() const {
  std::size_t size = byteOrderMark_ ? kByteOrderMark.size() : 0;
  for (const Line& line : preamble_) size += line.raw.size() + kLineEnd.size();
  for (const Section& section : sections_) {
    size += section.header.raw.size() + kLineEnd.size();
    for (const Line& line : section.body) size += line.raw.size() + kLineEnd.size();
  }
  std::string text;
  text.reserve(size);
  if (byteOrderMark_) text += kByteOrderMark;
  auto put = [&text](const Line& line) {
    text += line.raw;
    text += kLineEnd;
  };
  for (const Line& line : preamble_) put(line);
  for (const Section& section : sections_) {
    put(section.header);
    for (const Line& line : section.body) put(line);
  }
  return text;
}

const IniDocument::Section* IniDocument::FindSection(std::string_view name) const {
  for (const Section& section : sections_)
    if (SameName(section.header.Name(), name)) return &section;
  return nullptr;
}

IniDocument::Section* IniDocument::FindSection(std::string_view name) {
  return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

const IniDocument::Line* IniDocument::FindKey(const Section& section, std::string_view key) {
  for (const Line& line : section.body)
    if (line.nameEnd > line.nameBegin && SameName(line.Name(), key)) return &line;
  return nullptr;
}

std::optional<std::string_view> IniDocument::Find(std::string_view section,
                                                  std::string_view key) const {
  const Section* found = FindSection(section);
  if (found == nullptr) return std::nullopt;
  const Line* line = FindKey(*found, key);
  if (line == nullptr) return std::nullopt;
  return line->Value();
}

bool IniDocument::Empty() const { return preamble_.empty() && sections_.empty(); }

bool IniDocument::EndsWithBlankLine() const {
  if (sections_.empty()) return !preamble_.empty() && IsBlankLine(preamble_.back().raw);
  const Section& last = sections_.back();
  return IsBlankLine(last.body.empty() ? last.header.raw : last.body.back().raw);
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  Section* target = FindSection(section);
  if (target == nullptr) {
    if (!Empty() && !EndsWithBlankLine()) {
      std::vector<Line>& before = sections_.empty() ? preamble_ : sections_.back().body;
      before.push_back(Line{});
    }
    Line header;
    header.raw.reserve(section.size() + 2);
    header.raw += '[';
    header.raw += section;
    header.raw += ']';
    Classify(header);
    sections_.push_back(Section{std::move(header), {}});
    target = &sections_.back();
  }

  Line line;
  const Line* existing = FindKey(*target, key);
  // A found key keeps its spelling; the line itself is written in the plain key=value form.
  std::string_view name = existing != nullptr ? existing->Name() : key;
  line.raw.reserve(name.size() + 1 + value.size());
  line.raw += name;
  line.raw += '=';
  line.raw += value;
  Classify(line);

  std::vector<Line>& body = target->body;
  if (existing != nullptr) {
    body[static_cast<std::size_t>(existing - body.data())] = std::move(line);
    return;
  }
  // After the last non-empty line, so the empty lines that part sections stay between them.
  std::size_t at = body.size();
  while (at > 0 && IsBlankLine(body[at - 1].raw)) --at;
  body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

const char* IniDocument::WhyUnstorable(std::string_view section, std::string_view key,
                                       std::string_view value) {
  constexpr std::string_view lineBreaks = "\r\n";
  if (section.find_first_of(lineBreaks) != std::string_view::npos)
    return "the section name holds a line break";
  if (key.find_first_of(lineBreaks) != std::string_view::npos)
    return "the key name holds a line break";
  if (value.find_first_of(lineBreaks) != std::string_view::npos)
    return "the value holds a line break";
  if (section.find(']') != std::string_view::npos) return "the section name holds \"]\"";
  if (HasOuterBlanks(section)) return "the section name begins or ends with a space";
  if (key.empty()) return "the key name is empty";
  if (key.find('=') != std::string_view::npos) return "the key name holds \"=\"";
  if (key.front() == '[' || key.front() == ';' || key.front() == '#')
    return "the key name begins with \"[\", \";\" or \"#\"";
  if (HasOuterBlanks(key)) return "the key name begins or ends with a space";
  if (HasOuterBlanks(value)) return "the value begins or ends with a space";
  return nullptr;
}

std::vector<IniDocument::Entry> IniDocument::Entries() const {
  std::vector<Entry> entries;
  for (const Section& section : sections_)
    for (const Line& line : section.body)
      if (line.nameEnd > line.nameBegin)
        entries.push_back(Entry{std::string(section.header.Name()), std::string(line.Name()),
                                std::string(line.Value())});
  return entries;
}

std::optional<std::int32_t> ParseIniNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  }
  if (i == text.size()) return std::nullopt;  // no digits
  // The magnitude may reach 2^31 only for a negative number.
  const std::int64_t limit =
      static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + (negative ? 1 : 0);
  const int base = hex ? 16 : 10;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * base + digit;
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace app
