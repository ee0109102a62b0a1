#include "transfer/RecordFile.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace transfer {

namespace {

os::FileError ReadPastEnd(const std::string& path) {
  return os::FileError(os::FileError::Kind::ReadPastEnd, 0, path,
                       "Cannot read \"" + path + "\": read past the end of the file");
}

}  // namespace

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
    throw ReadPastEnd(path_);
  }
  position_ += recordSize_;
}

void RecordFile::Write(const void* buffer, const void* asRead) {
  os::File& file = Opened();
  try {
    file.WriteAt(position_, buffer, recordSize_);
  } catch (const os::FileError& failed) {
    // Nothing reached the file: another program made its copy, or making the copy failed.
    if (failed.kind() == os::FileError::Kind::Changed || file.CopyPending()) throw;
    // A failing disk may have taken the first bytes of the record and not the rest. One write of
    // the old bytes makes it whole again; whether that worked is what the user needs to know.
    const std::string record = "Record " + std::to_string(position_ / recordSize_);
    std::string state;
    try {
      file.WriteAt(position_, asRead, recordSize_);
      state = record + " of the file is as it was.";
    } catch (const os::FileError& again) {
      state = record +
              " of the file may be damaged: writing its old bytes back failed too: " + again.what();
    }
    throw os::FileError(failed.kind(), failed.code(), failed.path(),
                        std::string(failed.what()) + ". " + state);
  }
  position_ += recordSize_;
}

std::size_t RecordFile::ReadRecords(void* buffer, std::size_t maxRecords) {
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(maxRecords, RecordsLeft()));
  if (Opened().ReadAt(position_, buffer, wanted * recordSize_) != wanted * recordSize_) {
    throw ReadPastEnd(path_);
  }
  position_ += static_cast<std::uint64_t>(wanted) * recordSize_;
  return wanted;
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
