#include "transfer/ProtectedNames.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "os/Os.h"
#include "transfer/RecordFile.h"

namespace transfer {

std::unique_ptr<ProtectedNameList> ProtectedNames;

namespace {

ProtectedNameList& List() {
  if (!ProtectedNames)
    throw std::logic_error("the protected-name list is used outside the main window module's life");
  return *ProtectedNames;
}

std::string_view View(const Name& name) { return std::string_view(name.data(), name.size()); }

}  // namespace

void ProtectedNameList::Reserve(std::size_t count) {
  if (count > names_.max_size() - names_.size()) throw std::length_error("too many names");
  if (names_.size() + count > names_.capacity()) {
    names_.reserve(names_.size() + count);
    index_.clear();
    indexed_ = 0;
  }
}

void ProtectedNameList::Append(std::string_view name) {
  if (name.size() != kNameSize)
    throw std::invalid_argument("a protected name is " + std::to_string(kNameSize) +
                                " bytes, not " + std::to_string(name.size()));
  if (names_.size() == names_.capacity()) Reserve(std::max<std::size_t>(names_.size(), 16));
  std::memcpy(names_.emplace_back().data(), name.data(), kNameSize);
}

bool ProtectedNameList::Contains(std::string_view name) {
  if (indexed_ < names_.size()) index_.reserve(names_.size());
  for (; indexed_ < names_.size(); ++indexed_) index_.insert(View(names_[indexed_]));
  return index_.contains(name);
}

bool ProtectedNamesEmpty() { return List().Empty(); }

void LoadProtectedNames(const std::string& path) {
  ProtectedNameList& list = List();
  RecordFile file;
  file.Open(path, kRecordSize);
  // Room for what the file holds when it is opened, and no more: the list never grows past it.
  const std::uint64_t records = file.RecordCount();
  try {
    list.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(records, SIZE_MAX)));
  } catch (const std::exception&) {  // std::bad_alloc or std::length_error: nothing was read
    throw os::FileError(os::FileError::Kind::Other, 0, path,
                        "Cannot read \"" + path + "\": its " + std::to_string(records) +
                            " records do not fit in memory");
  }
  // Blocks of records instead of a call per record. A block that fails or comes back short (the
  // file shrank) is read again record by record from where it began: every name before the
  // record that fails is kept, and that record's error (read past the end, say) is the one raised.
  std::vector<ProtectedNameRecord> block(
      static_cast<std::size_t>(std::min<std::uint64_t>(records, (1u << 20) / kRecordSize)));
  for (std::uint64_t left = records; left > 0;) {
    const std::size_t asked = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    std::size_t got = 0;
    try {
      got = file.ReadRecords(block.data(), asked);
    } catch (const os::FileError&) {
      // Nothing of the block was taken; the reads below meet the error again, or get past it.
    }
    for (std::size_t i = 0; i < got; ++i) list.Append(block[i].Name());
    for (std::size_t i = got; i < asked; ++i) {
      file.Read(&block[i]);
      list.Append(block[i].Name());
    }
    left -= asked;
  }
  file.Close();
}

bool IsProtectedName(std::string_view name) { return List().Contains(name); }

}  // namespace transfer
