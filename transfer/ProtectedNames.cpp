#include "transfer/ProtectedNames.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <utility>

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

// Records taken by one read of a load.
constexpr std::size_t kBlockRecords = (std::size_t{1} << 20) / kRecordSize;

}  // namespace

std::size_t ProtectedNameList::NameHash::operator()(const Name& name) const noexcept {
  return std::hash<std::string_view>{}(std::string_view(name.data(), name.size()));
}

void ProtectedNameList::Reserve(std::size_t count) {
  if (count > names_.max_size() - names_.size()) throw std::length_error("too many names");
  names_.reserve(names_.size() + count);
  distinct_.reserve(names_.size() + count);
}

void ProtectedNameList::Append(std::string_view name) {
  if (name.size() != kNameSize)
    throw std::invalid_argument("a protected name is " + std::to_string(kNameSize) +
                                " bytes, not " + std::to_string(name.size()));
  Name& added = names_.emplace_back();
  std::memcpy(added.data(), name.data(), kNameSize);
  distinct_.insert(added);
}

void ProtectedNameList::Append(ProtectedNameList&& other) {
  if (names_.empty()) {
    *this = std::move(other);
    return;
  }
  Reserve(other.names_.size());
  for (const Name& name : other.names_) Append(std::string_view(name.data(), name.size()));
}

bool ProtectedNameList::Contains(std::string_view name) const {
  if (name.size() != kNameSize) return false;
  Name key;
  std::memcpy(key.data(), name.data(), kNameSize);
  return distinct_.contains(key);
}

bool ProtectedNamesEmpty() { return List().Empty(); }

void LoadProtectedNames(const std::string& path) {
  ProtectedNameList& list = List();
  // The names go into a list of their own and join the process's list only when the whole file
  // was read: a list filled in part would count as filled, and no later pass would read the file
  // again to protect the rest.
  ProtectedNameList loaded;
  RecordFile file;
  file.Open(path, kRecordSize);
  const std::uint64_t records = file.RecordCount();
  const auto tooMany = [&] {
    return os::FileError(os::FileError::Kind::Other, 0, path,
                         "Cannot read \"" + path + "\": its " + std::to_string(records) +
                             " records do not fit in memory");
  };
  try {
    loaded.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(records, SIZE_MAX)));
    // Blocks of records instead of a call per record; a read that fails ends the load.
    std::vector<ProtectedNameRecord> block(
        static_cast<std::size_t>(std::min<std::uint64_t>(records, kBlockRecords)));
    for (std::uint64_t left = records; left > 0;) {
      const std::size_t got = file.ReadRecords(block.data(), block.size());
      for (std::size_t i = 0; i < got; ++i) loaded.Append(block[i].Name());
      left -= got;
    }
  } catch (const std::bad_alloc&) {
    throw tooMany();
  } catch (const std::length_error&) {
    throw tooMany();
  }
  file.Close();
  list.Append(std::move(loaded));
}

bool IsProtectedName(std::string_view name) { return List().Contains(name); }

}  // namespace transfer
