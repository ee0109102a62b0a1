// The process-wide list of protected officer names: names that a transfer never overwrites.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "transfer/Records.h"

namespace transfer {

// The 12 bytes of a name, zero bytes included.
using Name = std::array<char, kNameSize>;

// The names in the order they were appended (the order of the file's records), duplicates kept;
// never sorted, cleared or shortened. Look-ups go through a set of views of the distinct names.
class ProtectedNameList {
 public:
  ProtectedNameList() = default;
  // The index views this list's own storage.
  ProtectedNameList(const ProtectedNameList&) = delete;
  ProtectedNameList& operator=(const ProtectedNameList&) = delete;

  bool Empty() const { return names_.empty(); }
  const std::vector<Name>& Names() const { return names_; }
  // Makes room for count more names, so that appending them moves none.
  void Reserve(std::size_t count);
  // Appends a name of exactly 12 bytes; any other length is std::invalid_argument.
  void Append(std::string_view name);
  bool Contains(std::string_view name);

 private:
  std::vector<Name> names_;
  // Views of names_[0, indexed_), made at the first look-up after names were appended: a load
  // stays a copy of the file's names, and a pass pays once for indexing them. A name met again is
  // found in the set and not added, so a file of one repeated name indexes in linear time. When
  // names_ grows its names move and the views would dangle, so growing empties the index, which
  // the next look-up makes anew; a load reserves its file's records first and moves them once.
  std::unordered_set<std::string_view> index_;
  std::size_t indexed_ = 0;
};

// Created empty by the main window's module at start and freed at its end; using it outside that
// time is a fault of the program (std::logic_error).
extern std::unique_ptr<ProtectedNameList> ProtectedNames;

// Whether ProtectedNames holds no name.
bool ProtectedNamesEmpty();

// Appends the protected name of every whole record of the file at path to ProtectedNames. A
// failure after some names were appended leaves them in the list.
void LoadProtectedNames(const std::string& path);

// Whether ProtectedNames holds an entry equal to the name over all 12 bytes.
bool IsProtectedName(std::string_view name);

}  // namespace transfer
