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

constexpr unsigned kBucketBits = 4;
constexpr std::size_t kBucketSize = std::size_t{1} << kBucketBits;
constexpr std::size_t kLineSize = 64;
static_assert(kBucketSize * sizeof(std::uint32_t) == kLineSize);
// Positions are 32 bits.
constexpr std::size_t kMaxNames = std::numeric_limits<std::uint32_t>::max();

// The 12 bytes as two words, each spread by a multiply, folded, and spread again so that the
// top bits, which pick the bucket, depend on every byte.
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

// The first place at or after places that starts a cache line.
template <typename Place>
Place* FromLineStart(Place* places) {
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(places) % kLineSize;
  return places + (kLineSize - misalignment) % kLineSize / sizeof(Place);
}

}  // namespace

// The places of a bucket past its fill were never set; they are copied as bytes, which is all
// a copy of them may be. The copy's buckets may start at another offset in its storage.
ProtectedNameList::ProtectedNameList(const ProtectedNameList& other)
    : names_(other.names_),
      indexed_(other.indexed_),
      positions_(other.positions_.size()),
      fill_(other.fill_),
      shift_(other.shift_) {
  if (!fill_.empty()) std::memcpy(Buckets(), other.Buckets(), fill_.size() * kLineSize);
}

ProtectedNameList& ProtectedNameList::operator=(const ProtectedNameList& other) {
  if (this != &other) *this = ProtectedNameList(other);
  return *this;
}

bool ProtectedNameList::Empty() const { return names_.empty(); }

std::size_t ProtectedNameList::Count() const { return names_.size() / kNameSize; }

std::string_view ProtectedNameList::Get(std::size_t index) const {
  if (index >= Count()) throw std::out_of_range("protected name index out of range");
  return std::string_view(names_.data() + index * kNameSize, kNameSize);
}

std::uint32_t* ProtectedNameList::Buckets() { return FromLineStart(positions_.data()); }

const std::uint32_t* ProtectedNameList::Buckets() const { return FromLineStart(positions_.data()); }

std::size_t ProtectedNameList::BucketOf(const char* name) const {
  return static_cast<std::size_t>(HashName(name) >> shift_);
}

// Done apart from reading the file: the buckets are touched at random, which is cheapest with
// nothing else in between. The vectors' storage is held in locals, which the compiler then
// need not read again after every store of a fill count.
void ProtectedNameList::IndexUpTo(std::size_t last) noexcept {
  const char* names = names_.data();
  std::uint32_t* positions = Buckets();
  std::uint8_t* fill = fill_.data();
  const std::size_t mask = fill_.size() - 1;
  const unsigned shift = shift_;
  for (std::size_t i = indexed_; i < last; ++i) {
    const char* name = names + i * kNameSize;
    std::size_t bucket = static_cast<std::size_t>(HashName(name) >> shift);
    if (fill[bucket] == kBucketSize) [[unlikely]] {
      std::size_t free = (bucket + 1) & mask;
      while (fill[free] == kBucketSize) free = (free + 1) & mask;
      // More than one full bucket in a row is rare, except for a name met many times (a file
      // of blank records). An equal name found there already makes this copy findable; leaving
      // the copy out keeps the run from growing with every copy, which would make loading such
      // a file quadratic. Searching only then keeps the comparisons off the usual path.
      if (((free - bucket) & mask) > 1 && FindFrom(bucket, name)) continue;
      bucket = free;
    }
    positions[bucket * kBucketSize + fill[bucket]] = static_cast<std::uint32_t>(i);
    ++fill[bucket];
  }
  indexed_ = last;
}

void ProtectedNameList::IndexPending() noexcept { IndexUpTo(Count()); }

void ProtectedNameList::ReserveIndex(std::size_t room) {
  if (room > kMaxNames) throw std::length_error("too many protected names");
  const std::size_t places = fill_.size() * kBucketSize;
  if (places >= 2 * room) return;
  unsigned bits = kBucketBits + 3;
  while ((std::size_t{1} << bits) < std::max(places, 2 * room)) ++bits;
  // A line more than the buckets need, for them to start on a line boundary.
  decltype(positions_) positions((std::size_t{1} << bits) + kLineSize / sizeof(std::uint32_t));
  std::vector<std::uint8_t> fill(std::size_t{1} << (bits - kBucketBits), 0);
  positions_.swap(positions);
  fill_.swap(fill);
  shift_ = 64 - (bits - kBucketBits);
  // Names appended but not indexed yet stay so.
  const std::size_t wasIndexed = indexed_;
  indexed_ = 0;
  IndexUpTo(wasIndexed);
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
  ReserveIndex(Count() + 1);
  names_.insert(names_.end(), name.begin(), name.end());
  IndexPending();
}

void ProtectedNameList::AppendUnindexed(const ProtectedNameRecord* records, std::size_t count) {
  if (count == 0) return;
  const std::size_t first = Count();
  ReserveIndex(first + count);
  names_.resize((first + count) * kNameSize);
  char* out = names_.data() + first * kNameSize;
  for (std::size_t i = 0; i < count; ++i)
    std::memcpy(out + i * kNameSize, records[i].name, kNameSize);
}

bool ProtectedNameList::FindFrom(std::size_t bucket, const char* name) const {
  const std::uint32_t* buckets = Buckets();
  const std::size_t mask = fill_.size() - 1;
  for (;; bucket = (bucket + 1) & mask) {
    const std::uint32_t* positions = buckets + bucket * kBucketSize;
    const std::size_t fill = fill_[bucket];
    for (std::size_t i = 0; i < fill; ++i) {
      if (std::memcmp(names_.data() + std::size_t{positions[i]} * kNameSize, name, kNameSize) == 0)
        return true;
    }
    if (fill < kBucketSize) return false;
  }
}

bool ProtectedNameList::Contains(std::string_view name) const {
  if (name.size() != kNameSize || indexed_ == 0) return false;
  return FindFrom(BucketOf(name.data()), name.data());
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
  const std::unique_ptr<ProtectedNameRecord[]> block(new ProtectedNameRecord[kBlockRecords]);
  try {
    for (;;) {
      const std::size_t count = file.ReadRecords(block.get(), kBlockRecords);
      list.AppendUnindexed(block.get(), count);
      if (count < kBlockRecords) break;
    }
  } catch (...) {
    list.IndexPending();
    throw;
  }
  list.IndexPending();
  file.Close();
}

bool IsProtectedName(std::string_view name) {
  return ProtectedNames != nullptr && ProtectedNames->Contains(name);
}

}  // namespace transfer
