#include "transfer/ProtectedNames.h"

#include <algorithm>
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

// A hint to start loading memory that will be needed soon.
inline void FetchEarly(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address, 1);
#else
  (void)address;
#endif
}

}  // namespace

// Open addressing with linear probing, at most half full. A slot holds the high 32 bits of the
// name's hash and its position in the list + 1 (0 marks an empty slot), so a lookup reads the
// list only on a likely match. The slot number comes from the low bits of the hash. Duplicates
// get slots of their own, which keeps inserting free of comparisons.
struct ProtectedNameList::Index {
  std::vector<std::uint64_t> slots;
  std::size_t mask = 0;
  std::size_t indexed = 0;  // names[0, indexed) are in the table

  void Place(std::uint64_t hash, std::size_t position) {
    std::size_t slot = static_cast<std::size_t>(hash) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = (hash & 0xFFFFFFFF00000000ULL) | static_cast<std::uint64_t>(position + 1);
  }

  // Inserts names[indexed, end); hashes, when given, are those names' hashes in order.
  // Inserted in list order, a large batch would hit the table at random, a cache and TLB miss
  // per name; so the batch is first ordered by table region (a counting sort on the top bits of
  // the slot number) and then inserted region by region, with the slots a few names ahead
  // fetched early, so each region is in cache while its names go in.
  void InsertNew(const std::vector<std::string>& names, const std::uint64_t* hashes = nullptr) {
    const std::size_t first = indexed;
    const std::size_t count = names.size() - first;
    if (count < 4096) {
      for (std::size_t i = 0; i < count; ++i)
        Place(hashes ? hashes[i] : HashName(names[first + i]), first + i);
      indexed = names.size();
      return;
    }
    std::unique_ptr<std::uint64_t[]> own;
    if (!hashes) {
      own.reset(new std::uint64_t[count]);
      for (std::size_t i = 0; i < count; ++i) own[i] = HashName(names[first + i]);
      hashes = own.get();
    }
    unsigned slotBits = 0;
    while ((std::size_t{1} << slotBits) < slots.size()) ++slotBits;
    const unsigned regionBits = std::min(10u, slotBits);
    const unsigned shift = slotBits - regionBits;
    auto region = [&](std::uint64_t hash) {
      return (static_cast<std::size_t>(hash) & mask) >> shift;
    };

    std::vector<std::size_t> next((std::size_t{1} << regionBits) + 1, 0);
    for (std::size_t i = 0; i < count; ++i) ++next[region(hashes[i]) + 1];
    for (std::size_t r = 1; r < next.size(); ++r) next[r] += next[r - 1];
    std::unique_ptr<std::uint64_t[]> sortedHashes(new std::uint64_t[count]);
    std::unique_ptr<std::uint32_t[]> sortedPositions(new std::uint32_t[count]);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = next[region(hashes[i])]++;
      sortedHashes[at] = hashes[i];
      sortedPositions[at] = static_cast<std::uint32_t>(first + i);
    }
    constexpr std::size_t kAhead = 16;
    for (std::size_t j = 0; j < count; ++j) {
      if (j + kAhead < count)
        FetchEarly(&slots[static_cast<std::size_t>(sortedHashes[j + kAhead]) & mask]);
      Place(sortedHashes[j], sortedPositions[j]);
    }
    indexed = names.size();
  }

  // Makes the table hold `room` names at most half full; when it grows, everything indexed so
  // far goes in again.
  void Reserve(const std::vector<std::string>& names, std::size_t room) {
    if (room >= std::numeric_limits<std::uint32_t>::max())
      throw std::length_error("too many protected names");
    std::size_t capacity = slots.size();
    if (capacity >= 2 * room) return;
    if (capacity == 0) capacity = 64;
    while (capacity < 2 * room) capacity *= 2;
    slots.assign(capacity, 0);
    mask = capacity - 1;
    const std::size_t wasIndexed = indexed;
    indexed = 0;
    if (wasIndexed == names.size()) {
      InsertNew(names);
    } else {
      // Names appended but not indexed yet stay so; IndexNewNames takes them.
      const std::vector<std::string> head(names.begin(),
                                          names.begin() + static_cast<std::ptrdiff_t>(wasIndexed));
      InsertNew(head);
    }
  }

  bool Contains(const std::vector<std::string>& names, std::string_view name) const {
    const std::uint64_t hash = HashName(name);
    const std::uint64_t tag = hash & 0xFFFFFFFF00000000ULL;
    std::size_t slot = static_cast<std::size_t>(hash) & mask;
    while (const std::uint64_t entry = slots[slot]) {
      if ((entry & 0xFFFFFFFF00000000ULL) == tag && names[(entry & 0xFFFFFFFFu) - 1] == name)
        return true;
      slot = (slot + 1) & mask;
    }
    return false;
  }
};

ProtectedNameList::Index& ProtectedNameList::OwnIndex() {
  if (!index_)
    index_ = std::make_shared<Index>();
  else if (index_.use_count() > 1)
    index_ = std::make_shared<Index>(*index_);
  return *index_;
}

bool ProtectedNameList::Empty() const { return names_.empty(); }

std::size_t ProtectedNameList::Count() const { return names_.size(); }

const std::string& ProtectedNameList::Get(std::size_t index) const { return names_.at(index); }

void ProtectedNameList::Reserve(std::size_t additional) {
  names_.reserve(names_.size() + additional);
  OwnIndex().Reserve(names_, names_.size() + additional);
}

void ProtectedNameList::Append(std::string_view name) {
  Index& index = OwnIndex();
  index.Reserve(names_, names_.size() + 1);
  names_.emplace_back(name);
  index.InsertNew(names_);
}

void ProtectedNameList::IndexNewNames(const std::vector<std::uint64_t>& hashes) {
  Index& index = OwnIndex();
  index.Reserve(names_, names_.size());
  // The hashes are usable only when they cover exactly the names not indexed yet.
  const bool usable = hashes.size() == names_.size() - index.indexed;
  index.InsertNew(names_, usable ? hashes.data() : nullptr);
}

bool ProtectedNameList::Contains(std::string_view name) const {
  return index_ != nullptr && index_->indexed != 0 && index_->Contains(names_, name);
}

void LoadProtectedNames(const std::string& path) {
  if (!ProtectedNames) ProtectedNames = std::make_unique<ProtectedNameList>();
  ProtectedNameList& list = *ProtectedNames;
  RecordFile file;
  file.Open(path, kRecordSize);
  // Room for the whole file at once, so neither the list nor its index grows record by record.
  const std::uint64_t expected = file.RecordCount();
  list.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, 1u << 26)));
  // Large blocks instead of a call per record. The names are indexed together at the end, also
  // when a read fails: what was appended before the failure stays, and stays findable.
  constexpr std::size_t kBlockRecords = (1u << 20) / kRecordSize;
  std::vector<ProtectedNameRecord> block(kBlockRecords);
  std::vector<std::uint64_t> hashes;
  hashes.reserve(list.names_.capacity() - list.names_.size());
  try {
    for (;;) {
      const std::size_t count = file.ReadRecords(block.data(), kBlockRecords);
      for (std::size_t i = 0; i < count; ++i) {
        list.names_.emplace_back(block[i].Name());
        hashes.push_back(HashName(block[i].Name()));
      }
      if (count < kBlockRecords) break;
    }
  } catch (...) {
    list.IndexNewNames(hashes);
    throw;
  }
  list.IndexNewNames(hashes);
  file.Close();
}

bool IsProtectedName(std::string_view name) {
  return ProtectedNames != nullptr && ProtectedNames->Contains(name);
}

}  // namespace transfer
