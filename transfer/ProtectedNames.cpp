#include "transfer/ProtectedNames.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "transfer/RecordFile.h"
#include "transfer/Records.h"

namespace transfer {

std::unique_ptr<ProtectedNameList> ProtectedNames;

namespace {

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

std::uint64_t HashName(std::string_view name) {
  std::uint64_t h = name.size();
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + i, 8);
    h = Mix(h ^ word);
  }
  std::uint64_t last = 0;
  std::memcpy(&last, name.data() + i, name.size() - i);
  return Mix(h ^ last ^ (static_cast<std::uint64_t>(name.size() - i) << 56));
}

}  // namespace

// Open addressing over positions in the list: slot value 0 is empty, otherwise position + 1.
// Duplicates get slots of their own, which keeps appending free of comparisons.
struct ProtectedNameList::Index {
  std::vector<std::uint32_t> slots;
  std::size_t mask = 0;
  std::size_t used = 0;

  void Place(const std::vector<std::string>& names, std::size_t position) {
    std::size_t slot = HashName(names[position]) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = static_cast<std::uint32_t>(position + 1);
    ++used;
  }

  // Keeps the table at most half full for room entries in all.
  void Reserve(const std::vector<std::string>& names, std::size_t room) {
    if (room > std::numeric_limits<std::uint32_t>::max() - 1u)
      throw std::length_error("too many protected names");
    std::size_t capacity = slots.size();
    if (capacity >= 2 * room) return;
    if (capacity == 0) capacity = 64;
    while (capacity < 2 * room) capacity *= 2;
    slots.assign(capacity, 0);
    mask = capacity - 1;
    used = 0;
    for (std::size_t i = 0; i < names.size(); ++i) Place(names, i);
  }
};

bool ProtectedNameList::Empty() const { return names_.empty(); }

std::size_t ProtectedNameList::Count() const { return names_.size(); }

const std::string& ProtectedNameList::Get(std::size_t index) const { return names_.at(index); }

void ProtectedNameList::Reserve(std::size_t additional) {
  if (!index_) index_ = std::make_shared<Index>();
  names_.reserve(names_.size() + additional);
  index_->Reserve(names_, names_.size() + additional);
}

void ProtectedNameList::Append(std::string_view name) {
  if (!index_) index_ = std::make_shared<Index>();
  if (names_.size() == names_.capacity()) names_.reserve(names_.size() * 2 + 16);
  index_->Reserve(names_, names_.size() + 1);
  names_.emplace_back(name);
  index_->Place(names_, names_.size() - 1);
}

bool ProtectedNameList::Contains(std::string_view name) const {
  if (!index_ || names_.empty()) return false;
  std::size_t slot = HashName(name) & index_->mask;
  while (const std::uint32_t entry = index_->slots[slot]) {
    if (names_[entry - 1] == name) return true;
    slot = (slot + 1) & index_->mask;
  }
  return false;
}

void LoadProtectedNames(const std::string& path) {
  if (!ProtectedNames) ProtectedNames = std::make_unique<ProtectedNameList>();
  ProtectedNameList& list = *ProtectedNames;
  RecordFile file;
  file.Open(path, kRecordSize);
  // Room for the whole file at once, so neither the list nor its index grows record by record.
  const std::uint64_t expected = file.RecordCount();
  if (expected < std::numeric_limits<std::uint32_t>::max())
    list.Reserve(static_cast<std::size_t>(expected));
  // Large blocks instead of one call per record; what a failed read leaves appended stays.
  constexpr std::size_t kBlockRecords = (1u << 20) / kRecordSize;
  std::vector<ProtectedNameRecord> block(kBlockRecords);
  for (;;) {
    const std::size_t count = file.ReadRecords(block.data(), kBlockRecords);
    for (std::size_t i = 0; i < count; ++i) list.Append(block[i].Name());
    if (count < kBlockRecords) break;
  }
  file.Close();
}

bool IsProtectedName(std::string_view name) {
  return ProtectedNames != nullptr && ProtectedNames->Contains(name);
}

}  // namespace transfer
