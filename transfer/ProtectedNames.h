// The process-wide list of protected officer names: names that a transfer never overwrites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace transfer {

struct ProtectedNameRecord;

// An ordered list of 12-byte names, in the order of the file's records, duplicates kept. Lookup
// is by an index beside the list, so a huge file does not slow a pass down.
class ProtectedNameList {
 public:
  bool Empty() const;
  std::size_t Count() const;
  // The entry at index (std::out_of_range past the end); valid until the list next changes.
  std::string_view Get(std::size_t index) const;
  // Appends a name of exactly 12 bytes; any other length is std::invalid_argument.
  void Append(std::string_view name);
  bool Contains(std::string_view name) const;

 private:
  friend void LoadProtectedNames(const std::string& path);
  // Makes room for additional names in the list and its index at once.
  void Reserve(std::size_t additional);
  // Appends and indexes the name of each of the records.
  void AppendRecords(const ProtectedNameRecord* records, std::size_t count);
  // Makes the index hold room names at most half full, indexing the list anew when it grows.
  void ReserveIndex(std::size_t room);
  // Indexes the entries [first, last) of the list.
  void IndexRange(std::size_t first, std::size_t last);
  void Place(std::size_t slot, std::size_t position);
  std::size_t SlotOf(const char* name) const;

  // The names back to back, 12 bytes each: no allocation and no header per name.
  std::vector<char> names_;
  // Open addressing with linear probing: a slot holds an entry's position + 1, 0 when empty.
  // Duplicates get slots of their own, so inserting never compares names.
  std::vector<std::uint32_t> slots_;
  unsigned shift_ = 0;  // a name's first slot is its hash's top bits: hash >> shift_
};

// Created empty by the main window's module at start and freed at its end.
extern std::unique_ptr<ProtectedNameList> ProtectedNames;

// Appends the protected name of every whole record of the file at path to ProtectedNames.
void LoadProtectedNames(const std::string& path);

// Whether ProtectedNames holds an entry equal to the 12-byte name.
bool IsProtectedName(std::string_view name);

}  // namespace transfer
