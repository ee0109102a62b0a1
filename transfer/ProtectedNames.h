// The process-wide list of protected officer names: names that a transfer never overwrites.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace transfer {

// An ordered list of 12-byte names, in the order of the file's records, duplicates kept. Lookup
// is by an index beside the list, so a huge file does not slow a pass down.
class ProtectedNameList {
 public:
  bool Empty() const;
  std::size_t Count() const;
  const std::string& Get(std::size_t index) const;
  void Append(std::string_view name);
  bool Contains(std::string_view name) const;

 private:
  friend void LoadProtectedNames(const std::string& path);
  struct Index;
  // Makes room for additional entries in the list and its index at once.
  void Reserve(std::size_t additional);
  // Brings the index up to date with names appended by LoadProtectedNames, all at once;
  // hashes are theirs, computed while the names were read.
  void IndexNewNames(const std::vector<std::uint64_t>& hashes);
  // The index, for a change; a copy of the list gets an index of its own first.
  Index& OwnIndex();

  std::vector<std::string> names_;
  std::shared_ptr<Index> index_;
};

// Created empty by the main window's module at start and freed at its end.
extern std::unique_ptr<ProtectedNameList> ProtectedNames;

// Appends the protected name of every whole record of the file at path to ProtectedNames.
void LoadProtectedNames(const std::string& path);

// Whether ProtectedNames holds an entry equal to the 12-byte name.
bool IsProtectedName(std::string_view name);

}  // namespace transfer
