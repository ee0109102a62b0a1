// The process-wide list of protected officer names: names that a transfer never overwrites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace transfer {

struct ProtectedNameRecord;

// Leaves new elements of a trivial type unset when a vector grows: the places are written before
// they are read, and filling them first would cost as much as a second copy of the names.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <typename U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

// An ordered list of 12-byte names, in the order of the file's records, duplicates kept. Lookup
// is by an index beside the list, so a huge file does not slow a pass down.
class ProtectedNameList {
 public:
  ProtectedNameList() = default;
  ProtectedNameList(const ProtectedNameList& other);
  ProtectedNameList(ProtectedNameList&&) noexcept = default;
  ProtectedNameList& operator=(const ProtectedNameList& other);
  ProtectedNameList& operator=(ProtectedNameList&&) noexcept = default;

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
  // Appends the name of each of the records; IndexPending makes them findable.
  void AppendUnindexed(const ProtectedNameRecord* records, std::size_t count);
  // Brings the index up to date with the list. Never fails: the index always has room for
  // every name in the list.
  void IndexPending() noexcept;
  // Indexes the names [indexed_, last).
  void IndexUpTo(std::size_t last) noexcept;
  // Makes the index hold room names, indexing the names indexed so far anew when it grows.
  void ReserveIndex(std::size_t room);
  std::size_t BucketOf(const char* name) const;
  // Whether the index holds a name equal to the 12 bytes at name, searching from bucket on.
  bool FindFrom(std::size_t bucket, const char* name) const;
  // The first bucket, on a cache line boundary inside positions_.
  std::uint32_t* Buckets();
  const std::uint32_t* Buckets() const;

  // The names back to back, 12 bytes each: no allocation and no header per name.
  std::vector<char, UnsetAllocator<char>> names_;
  std::size_t indexed_ = 0;  // names [0, indexed_) are in the index
  // Buckets of 16 positions, one cache line each, from the first line boundary in positions_
  // on; a name goes into the first bucket with room from its hash's bucket on. A bucket is
  // filled from its start and never emptied, so inserting reads nothing but a fill count unless
  // the bucket is full, and a lookup goes on to the next bucket only from a full one. At least
  // half of all places stay free.
  std::vector<std::uint32_t, UnsetAllocator<std::uint32_t>> positions_;
  std::vector<std::uint8_t> fill_;  // per bucket
  unsigned shift_ = 0;              // a name's bucket is its hash >> shift_
};

// Created empty by the main window's module at start and freed at its end.
extern std::unique_ptr<ProtectedNameList> ProtectedNames;

// Appends the protected name of every whole record of the file at path to ProtectedNames.
void LoadProtectedNames(const std::string& path);

// Whether ProtectedNames holds an entry equal to the 12-byte name.
bool IsProtectedName(std::string_view name);

}  // namespace transfer
