#include "app/IniDocument.h"

#include <algorithm>
#include <cstring>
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

// What a line is to a read: a section header with its name, a key line with its name and value
// (both trimmed), or anything else.
struct Parsed {
  enum class Kind { Other, Header, Key } kind = Kind::Other;
  std::string_view name, value;
};

Parsed Classify(std::string_view line) {
  std::size_t begin = 0, end = line.size();
  Trim(line, begin, end);
  if (begin == end || line[begin] == ';' || line[begin] == '#') return {};
  if (line[begin] == '[') {
    // Whatever follows the closing bracket is ignored, as a header is recognised by its start.
    const std::size_t close = line.find(']', begin + 1);
    if (close == std::string_view::npos) return {};
    std::size_t nameBegin = begin + 1, nameEnd = close;
    Trim(line, nameBegin, nameEnd);
    return {Parsed::Kind::Header, line.substr(nameBegin, nameEnd - nameBegin), {}};
  }
  const std::size_t equals = line.find('=', begin);
  if (equals == std::string_view::npos || equals >= end) return {};
  std::size_t nameBegin = begin, nameEnd = equals;
  Trim(line, nameBegin, nameEnd);
  if (nameBegin == nameEnd) return {};  // "=value" names no key
  std::size_t valueBegin = equals + 1, valueEnd = end;
  Trim(line, valueBegin, valueEnd);
  return {Parsed::Kind::Key, line.substr(nameBegin, nameEnd - nameBegin),
          line.substr(valueBegin, valueEnd - valueBegin)};
}

}  // namespace

IniDocument IniDocument::Parse(std::string text) {
  IniDocument doc;
  doc.text_ = std::move(text);
  const char* const data = doc.text_.data();
  const std::size_t size = doc.text_.size();
  std::size_t begin = 0;
  if (std::string_view(doc.text_).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    doc.byteOrderMark_ = true;
    begin = kByteOrderMark.size();
  }
  if (begin < size) doc.pieces_.push_back(Piece{begin, size});
  // Only the headers are listed: a read or an edit walks the lines of one section, and the
  // lines of a file of a million empty lines cost nothing until a rewrite.
  for (std::size_t at = begin; at < size;) {
    const void* found = std::memchr(data + at, '[', size - at);
    if (found == nullptr) break;
    const std::size_t bracket = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    std::size_t lineBegin = bracket;
    while (lineBegin > begin && IsBlank(data[lineBegin - 1])) --lineBegin;
    std::size_t lineEnd = bracket;
    while (lineEnd < size && data[lineEnd] != '\r' && data[lineEnd] != '\n') ++lineEnd;
    const bool startsLine =
        lineBegin == begin || data[lineBegin - 1] == '\r' || data[lineBegin - 1] == '\n';
    if (startsLine && Classify(std::string_view(data + lineBegin, lineEnd - lineBegin)).kind ==
                          Parsed::Kind::Header)
      doc.headers_.push_back(lineBegin);
    at = lineEnd;  // one header a line at most
  }
  return doc;
}

template <class Visit>
void IniDocument::ForEachLine(Place from, Visit visit) const {
  const char* const text = text_.data();
  for (std::size_t p = from.piece; p < pieces_.size(); ++p) {
    const std::size_t end = pieces_[p].end;
    std::size_t at = p == from.piece ? std::max(from.offset, pieces_[p].begin) : pieces_[p].begin;
    while (at < end) {
      std::size_t lineEnd = at;
      while (lineEnd < end && text[lineEnd] != '\r' && text[lineEnd] != '\n') ++lineEnd;
      std::size_t next = lineEnd;
      if (next < end) {
        ++next;
        if (text[lineEnd] == '\r' && next < end && text[next] == '\n') ++next;
      }
      if (!visit(Line{p, at, lineEnd, next}, std::string_view(text + at, lineEnd - at))) return;
      at = next;
    }
  }
}

IniDocument::Place IniDocument::PlaceOf(std::size_t offset) const {
  for (std::size_t p = 0; p < pieces_.size(); ++p)
    if (pieces_[p].begin <= offset && offset < pieces_[p].end) return Place{p, offset};
  return Place{pieces_.size(), 0};  // past the end; no header lies there
}

std::optional<IniDocument::Line> IniDocument::FindSection(std::string_view name) const {
  for (std::size_t header : headers_) {
    std::optional<Line> found;
    ForEachLine(PlaceOf(header), [&](const Line& line, std::string_view text) {
      if (SameName(Classify(text).name, name)) found = line;
      return false;  // the header line only
    });
    if (found) return found;
  }
  return std::nullopt;
}

std::string IniDocument::Text() const {
  // Measured first and written in place: a large file is copied once, without regrowth.
  std::size_t size = byteOrderMark_ ? kByteOrderMark.size() : 0;
  ForEachLine(Place{}, [&size](const Line& line, std::string_view) {
    size += line.end - line.begin + kLineEnd.size();
    return true;
  });
  std::string out(size, '\0');
  char* to = out.data();
  if (byteOrderMark_) to = std::copy(kByteOrderMark.begin(), kByteOrderMark.end(), to);
  ForEachLine(Place{}, [&to](const Line&, std::string_view text) {
    to = std::copy(kLineEnd.begin(), kLineEnd.end(), std::copy(text.begin(), text.end(), to));
    return true;
  });
  return out;
}

std::optional<std::string_view> IniDocument::Find(std::string_view section,
                                                  std::string_view key) const {
  const std::optional<Line> header = FindSection(section);
  if (!header) return std::nullopt;
  std::optional<std::string_view> found;
  ForEachLine(Place{header->piece, header->next}, [&](const Line&, std::string_view text) {
    const Parsed line = Classify(text);
    if (line.kind == Parsed::Kind::Header) return false;
    if (line.kind == Parsed::Kind::Key && SameName(line.name, key)) {
      found = line.value;
      return false;
    }
    return true;
  });
  return found;
}

std::size_t IniDocument::AppendLine(std::string_view name, std::string_view value) {
  const std::size_t begin = text_.size();
  text_.reserve(begin + name.size() + 1 + value.size() + kLineEnd.size());
  text_ += name;
  text_ += '=';
  text_ += value;
  text_ += kLineEnd;
  return begin;
}

void IniDocument::Splice(Place from, std::size_t to, Piece added) {
  if (pieces_.empty()) {
    pieces_.push_back(added);
    return;
  }
  const Piece old = pieces_[from.piece];
  const Piece parts[] = {{old.begin, from.offset}, added, {to, old.end}};
  auto where = pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(from.piece));
  for (const Piece& part : parts)
    if (part.begin < part.end) where = pieces_.insert(where, part) + 1;
}

bool IniDocument::EndsWithBlankLine() const {
  if (pieces_.empty()) return false;
  // Pieces hold whole lines, so the last one ends with the document's last line.
  const Piece last = pieces_.back();
  std::size_t at = last.end;
  if (at > last.begin && text_[at - 1] == '\n') {
    --at;
    if (at > last.begin && text_[at - 1] == '\r') --at;
  } else if (at > last.begin && text_[at - 1] == '\r') {
    --at;
  }
  while (at > last.begin && IsBlank(text_[at - 1])) --at;
  return at == last.begin || text_[at - 1] == '\r' || text_[at - 1] == '\n';
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  if (const std::optional<Line> header = FindSection(section)) {
    Place after{header->piece, header->next};  // after the section's last non-empty line
    std::optional<Line> keyLine;
    std::string keyName;  // as the file spells it, kept for the new line
    ForEachLine(after, [&](const Line& at, std::string_view text) {
      const Parsed line = Classify(text);
      if (line.kind == Parsed::Kind::Header) return false;
      if (line.kind == Parsed::Kind::Key && SameName(line.name, key)) {
        keyLine = at;
        keyName = line.name;
        return false;
      }
      if (!IsBlankLine(text)) after = Place{at.piece, at.next};
      return true;
    });
    if (keyLine) {
      // A found key keeps its spelling; the line itself is written in the plain key=value form.
      const std::size_t begin = AppendLine(keyName, value);
      Splice(Place{keyLine->piece, keyLine->begin}, keyLine->next, Piece{begin, text_.size()});
    } else {
      // After the last non-empty line, so the empty lines that part sections stay between them.
      const std::size_t begin = AppendLine(key, value);
      Splice(after, after.offset, Piece{begin, text_.size()});
    }
    return;
  }

  const std::size_t begin = text_.size();
  if (!pieces_.empty() && !EndsWithBlankLine()) text_ += kLineEnd;
  headers_.push_back(text_.size());
  text_ += '[';
  text_ += section;
  text_ += ']';
  text_ += kLineEnd;
  AppendLine(key, value);
  const Place end = pieces_.empty() ? Place{} : Place{pieces_.size() - 1, pieces_.back().end};
  Splice(end, end.offset, Piece{begin, text_.size()});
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
  std::optional<std::string_view> section;
  ForEachLine(Place{}, [&](const Line&, std::string_view text) {
    const Parsed line = Classify(text);
    if (line.kind == Parsed::Kind::Header)
      section = line.name;
    else if (section && line.kind == Parsed::Kind::Key)
      entries.push_back(
          Entry{std::string(*section), std::string(line.name), std::string(line.value)});
    return true;
  });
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
