// The text of an INI file as lines, with the lookups and edits the settings file needs. Lines the
// reader does not understand (comments, garbage, text before the first section header) are kept
// as they are, so a rewrite gives them back unchanged apart from the line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

class IniDocument {
 public:
  // One key line as a read sees it: the names and the value without the spaces around them.
  struct Entry {
    std::string section;
    std::string key;
    std::string value;
    bool operator==(const Entry&) const = default;
  };

  IniDocument() = default;

  // Lines may end in CR LF, LF or a lone CR. A leading UTF-8 byte-order mark is remembered and
  // written back; it is never added. Linear in the length of the text.
  static IniDocument Parse(std::string_view text);

  // The whole file as a rewrite writes it: every line ends in CR LF.
  std::string Text() const;

  // The value of the first matching key in the first matching section; names match without
  // regard to the case of ASCII letters. nullopt when either is missing.
  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;

  // Sets the value of the first matching key in the first matching section, keeping the letter
  // case of names found. A missing key goes after the last non-empty line of its section, a
  // missing section after all sections, one empty line apart from what comes before it.
  // The arguments must pass WhyUnstorable.
  void Set(std::string_view section, std::string_view key, std::string_view value);

  // Why the arguments of Set could not be written so that a later read gives them back exactly
  // (a line break anywhere, a key that would not read as a key, spaces a read would strip, ...);
  // nullptr when they can.
  static const char* WhyUnstorable(std::string_view section, std::string_view key,
                                   std::string_view value);

  // Every key line under a section header, in file order, duplicates included. Lines before the
  // first header belong to no section and are not listed. Used by the tests and the fuzzer to
  // compare what two documents answer.
  std::vector<Entry> Entries() const;

 private:
  struct Line {
    std::string raw;  // without its line end
    // Where the trimmed name (section header or key) and value lie in raw; name is empty for a
    // line that is neither a header nor a key line.
    std::size_t nameBegin = 0, nameEnd = 0, valueBegin = 0, valueEnd = 0;
    std::string_view Name() const {
      return std::string_view(raw).substr(nameBegin, nameEnd - nameBegin);
    }
    std::string_view Value() const {
      return std::string_view(raw).substr(valueBegin, valueEnd - valueBegin);
    }
  };
  enum class Kind { Other, Header, Key };
  struct Section {
    Line header;
    std::vector<Line> body;
  };

  static Kind Classify(Line& line);
  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;
  static const Line* FindKey(const Section& section, std::string_view key);
  bool EndsWithBlankLine() const;
  bool Empty() const;

  bool byteOrderMark_ = false;
  std::vector<Line> preamble_;  // lines before the first section header
  std::vector<Section> sections_;
};

// The number a value stands for: an optional sign, then decimal digits or "$" and hexadecimal
// digits, the whole within the 32-bit signed range taken with its sign ("-$80000000" is the
// smallest value, "$FFFFFFFF" is out of range rather than -1). Spaces may lead; nothing else may
// follow. nullopt for anything else, the empty text included.
std::optional<std::int32_t> ParseIniNumber(std::string_view text);

}  // namespace app
