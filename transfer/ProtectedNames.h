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
// never sorted, cleared or shortened. Every name also goes into a set of the distinct names as it
// is appended, so a look-up takes constant time and a list that a load hands over is ready for it.
class ProtectedNameList {
 public:
  bool Empty() const { return names_.empty(); }
  const std::vector<Name>& Names() const { return names_; }
  // Makes room for count more names.
  void Reserve(std::size_t count);
  // Appends a name of exactly 12 bytes; any other length is std::invalid_argument.
  void Append(std::string_view name);
  // Appends every name of other, in its order.
  void Append(ProtectedNameList&& other);
  bool Contains(std::string_view name) const;

 private:
  struct NameHash {
    std::size_t operator()(const Name& name) const noexcept;
  };

  std::vector<Name> names_;
  std::unordered_set<Name, NameHash> distinct_;
};

// Created empty by the main window's module at start and freed at its end; using it outside that
// time is a fault of the program (std::logic_error).
extern std::unique_ptr<ProtectedNameList> ProtectedNames;

// Whether ProtectedNames holds no name.
bool ProtectedNamesEmpty();

// Appends the protected name of every whole record of the file at path to ProtectedNames, all of
// them or, when anything fails, none: the error names the file and the list stays as it was.
void LoadProtectedNames(const std::string& path);

// Whether ProtectedNames holds an entry equal to the name over all 12 bytes.
bool IsProtectedName(std::string_view name);

}  // namespace transfer
