// The text of an INI file with the lookups and edits the settings file needs. The file is held as
// it was read, in one buffer, with a list of where its section headers begin; an edit adds its
// new line to the end of the buffer and splices it into the list of pieces that make up the
// document. Nothing else is kept per line, so a file of millions of lines costs its bytes. Lines
// the reader does not understand (comments, garbage, text before the first section header) are kept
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

  // Takes the file's text as it is. Lines may end in CR LF, LF or a lone CR. A leading UTF-8
  // byte-order mark is remembered and written back; it is never added.
  static IniDocument Parse(std::string text);

  // The whole file as a rewrite writes it: every line ends in CR LF.
  std::string Text() const;

  // The value of the first matching key in the first matching section; names match without
  // regard to the case of ASCII letters. nullopt when either is missing. The view lasts until
  // the next Set.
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
  // first header belong to no section and are not listed. The fuzzer compares what two
  // documents answer with it.
  std::vector<Entry> Entries() const;

 private:
  // Whole lines of text_, each with its own line end, except that the file's last line may
  // have none.
  struct Piece {
    std::size_t begin, end;
  };
  // One line: [begin, end) without its line end; the next line starts at next.
  struct Line {
    std::size_t piece, begin, end, next;
  };
  // A place in the document: offset lies in the piece, or is its end.
  struct Place {
    std::size_t piece, offset;
  };

  // Calls visit(const Line&, std::string_view text) for every line from the place on, in
  // document order, until it returns false.
  template <class Visit>
  void ForEachLine(Place from, Visit visit) const;
  Place PlaceOf(std::size_t offset) const;
  // The header line of the first section of that name.
  std::optional<Line> FindSection(std::string_view name) const;
  bool EndsWithBlankLine() const;
  // Puts added in place of the bytes [from.offset, to) of the piece from.piece.
  void Splice(Place from, std::size_t to, Piece added);
  std::size_t AppendLine(std::string_view name, std::string_view value);

  bool byteOrderMark_ = false;
  std::string text_;  // the file as read, then the lines that edits added
  std::vector<Piece> pieces_;
  std::vector<std::size_t> headers_;  // where each section header line begins, in document order
};

// The number a value stands for: an optional sign, then decimal digits or "$" and hexadecimal
// digits, the whole within the 32-bit signed range taken with its sign ("-$80000000" is the
// smallest value, "$FFFFFFFF" is out of range rather than -1). Spaces may lead; nothing else may
// follow. nullopt for anything else, the empty text included.
std::optional<std::int32_t> ParseIniNumber(std::string_view text);

}  // namespace app
