#include "transfer/RecordFile.h"

#include <stdexcept>

namespace transfer {

void RecordFile::Open(const std::string& path, std::size_t recordSize) {
  if (recordSize == 0) throw std::invalid_argument("record size must not be zero");
  Close();
  file_.emplace(os::File::OpenExistingReadWrite(path));
  path_ = path;
  recordSize_ = recordSize;
  position_ = 0;
}

os::File& RecordFile::Opened() const {
  if (!file_) throw std::logic_error("record file \"" + path_ + "\" is not open");
  return *file_;
}

void RecordFile::Seek(std::uint64_t index) {
  Opened();
  position_ = index * static_cast<std::uint64_t>(recordSize_);
}

void RecordFile::Read(void* buffer) {
  if (Opened().ReadAt(position_, buffer, recordSize_) != recordSize_) {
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
  const std::size_t got = Opened().ReadAt(position_, buffer, maxRecords * recordSize_);
  const std::size_t records = got / recordSize_;
  position_ += static_cast<std::uint64_t>(records) * recordSize_;
  return records;
}

bool RecordFile::Eof() const { return RecordCount() <= position_ / recordSize_; }

std::uint64_t RecordFile::RecordCount() const { return Opened().Size() / recordSize_; }

void RecordFile::Close() { file_.reset(); }

}  // namespace transfer
