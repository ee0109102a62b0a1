#include "transfer/ProtectedNames.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "transfer/RecordFile.h"
#include "transfer/Records.h"

namespace transfer {

std::unique_ptr<ProtectedNameList> ProtectedNames;

namespace {

// Slots hold a position + 1 in 32 bits.
constexpr std::size_t kMaxNames = std::numeric_limits<std::uint32_t>::max() - 1;

// The 12 bytes as two words, each spread by a multiply, folded, and spread again so that the
// top bits, which pick the slot, depend on every byte.
std::uint64_t HashName(const char* name) {
  std::uint64_t head;
  std::uint32_t tail;
  std::memcpy(&head, name, 8);
  std::memcpy(&tail, name + 8, 4);
  std::uint64_t h =
      head * 0x9E3779B97F4A7C15ULL ^ (tail + 0x632BE59BD9B4E019ULL) * 0xC2B2AE3D27D4EB4FULL;
  h ^= h >> 32;
  return h * 0xD6E8FEB86659FD93ULL;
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

bool ProtectedNameList::Empty() const { return names_.empty(); }

std::size_t ProtectedNameList::Count() const { return names_.size() / kNameSize; }

std::string_view ProtectedNameList::Get(std::size_t index) const {
  if (index >= Count()) throw std::out_of_range("protected name index out of range");
  return std::string_view(names_.data() + index * kNameSize, kNameSize);
}

std::size_t ProtectedNameList::SlotOf(const char* name) const {
  return static_cast<std::size_t>(HashName(name) >> shift_);
}

void ProtectedNameList::Place(std::size_t slot, std::size_t position) {
  const std::size_t mask = slots_.size() - 1;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = static_cast<std::uint32_t>(position + 1);
}

// A slot is a cache miss for a large list. Names are hashed a few ahead of their insertion and
// their slots fetched early, so the misses overlap instead of coming one after another.
void ProtectedNameList::IndexRange(std::size_t first, std::size_t last) {
  constexpr std::size_t kAhead = 16;
  std::size_t pending[kAhead];
  for (std::size_t i = first; i < last; ++i) {
    const std::size_t slot = SlotOf(names_.data() + i * kNameSize);
    FetchEarly(&slots_[slot]);
    if (i - first >= kAhead) Place(pending[i % kAhead], i - kAhead);
    pending[i % kAhead] = slot;
  }
  for (std::size_t i = last - std::min(last - first, kAhead); i < last; ++i)
    Place(pending[i % kAhead], i);
}

void ProtectedNameList::ReserveIndex(std::size_t room) {
  if (room > kMaxNames) throw std::length_error("too many protected names");
  if (slots_.size() >= 2 * room) return;
  std::size_t capacity = std::max<std::size_t>(slots_.size(), 64);
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < capacity) ++bits;
  while ((std::size_t{1} << bits) < 2 * room) ++bits;
  std::vector<std::uint32_t> fresh(std::size_t{1} << bits, 0);
  slots_.swap(fresh);
  shift_ = 64 - bits;
  IndexRange(0, Count());
}

void ProtectedNameList::Reserve(std::size_t additional) {
  const std::size_t room = Count() + std::min(additional, kMaxNames);
  ReserveIndex(room);
  names_.reserve(room * kNameSize);
}

void ProtectedNameList::Append(std::string_view name) {
  if (name.size() != kNameSize)
    throw std::invalid_argument("a protected name is " + std::to_string(kNameSize) +
                                " bytes, not " + std::to_string(name.size()));
  const std::size_t position = Count();
  ReserveIndex(position + 1);
  names_.insert(names_.end(), name.begin(), name.end());
  IndexRange(position, position + 1);
}

void ProtectedNameList::AppendRecords(const ProtectedNameRecord* records, std::size_t count) {
  if (count == 0) return;
  const std::size_t first = Count();
  ReserveIndex(first + count);
  names_.resize((first + count) * kNameSize);
  char* out = names_.data() + first * kNameSize;
  for (std::size_t i = 0; i < count; ++i)
    std::memcpy(out + i * kNameSize, records[i].name, kNameSize);
  IndexRange(first, first + count);
}

bool ProtectedNameList::Contains(std::string_view name) const {
  if (name.size() != kNameSize || names_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = SlotOf(name.data()); const std::uint32_t entry = slots_[slot];
       slot = (slot + 1) & mask) {
    if (std::memcmp(names_.data() + (entry - 1) * std::size_t{kNameSize}, name.data(), kNameSize) ==
        0)
      return true;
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
  list.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, 1u << 26)));
  // Blocks small enough to stay in cache while their names are copied out, large enough to
  // make the calls few. Each block's names are indexed as they are appended, so when a read
  // fails, what was appended before it stays, and stays findable.
  constexpr std::size_t kBlockRecords = (256u << 10) / kRecordSize;
  const std::unique_ptr<ProtectedNameRecord[]> block(new ProtectedNameRecord[kBlockRecords]);
  for (;;) {
    const std::size_t count = file.ReadRecords(block.get(), kBlockRecords);
    list.AppendRecords(block.get(), count);
    if (count < kBlockRecords) break;
  }
  file.Close();
}

bool IsProtectedName(std::string_view name) {
  return ProtectedNames != nullptr && ProtectedNames->Contains(name);
}

}  // namespace transfer
