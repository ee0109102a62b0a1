#include "transfer/RecordFile.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace transfer {

void RecordFile::Open(const std::string& path, std::size_t recordSize) {
  if (recordSize == 0) throw std::invalid_argument("record size must not be zero");
  file_.reset();  // a file still open is dropped unchecked, as the destructor would
  os::File file = os::File::OpenExistingReadWrite(path);
  size_ = file.Size();
  file_.emplace(std::move(file));
  path_ = path;
  recordSize_ = recordSize;
  position_ = 0;
}

const os::File& RecordFile::Opened() const {
  if (!file_) {
    throw std::logic_error(path_.empty()
                               ? "record file used before it was opened"
                               : "record file \"" + path_ + "\" used after it was closed");
  }
  return *file_;
}

os::File& RecordFile::Opened() { return const_cast<os::File&>(std::as_const(*this).Opened()); }

std::uint64_t RecordFile::RecordsLeft() const {
  Opened();
  return position_ >= size_ ? 0 : (size_ - position_) / recordSize_;
}

void RecordFile::Seek(std::uint64_t index) {
  Opened();
  position_ = index * static_cast<std::uint64_t>(recordSize_);
}

void RecordFile::Read(void* buffer) {
  // The file may have shrunk since it was opened: a short read is the same end.
  if (RecordsLeft() == 0 || Opened().ReadAt(position_, buffer, recordSize_) != recordSize_) {
    throw os::FileError(os::FileError::Kind::ReadPastEnd, 0, path_,
                        "Cannot read \"" + path_ + "\": read past the end of the file");
  }
  position_ += recordSize_;
}

void RecordFile::Write(const void* buffer) {
  Opened().WriteAt(position_, buffer, recordSize_);
  position_ += recordSize_;
}

std::size_t RecordFile::ReadRecords(void* buffer, std::size_t maxRecords) {
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(maxRecords, RecordsLeft()));
  const std::size_t got = Opened().ReadAt(position_, buffer, wanted * recordSize_);
  const std::size_t records = got / recordSize_;
  position_ += static_cast<std::uint64_t>(records) * recordSize_;
  return records;
}

std::uint64_t RecordFile::RecordCount() const {
  Opened();
  return size_ / recordSize_;
}

void RecordFile::Flush() { Opened().Flush(); }

void RecordFile::Close() {
  if (!file_) return;
  os::File file = std::move(*file_);
  file_.reset();
  file.Close();
}

}  // namespace transfer
