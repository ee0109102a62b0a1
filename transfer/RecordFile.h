// A file of fixed-size records with a current position, opened for reading and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "os/Os.h"

namespace transfer {

// Every failure throws os::FileError naming the file; a short read is Kind::ReadPastEnd.
// Closed until Open succeeds; the destructor closes it on every path. Used while closed, every
// operation throws std::logic_error.
class RecordFile {
 public:
  RecordFile() = default;

  // Opens an existing regular file (never created, truncated or extended) at record 0. While
  // it is open no other program can open it for writing. Its size is taken here: it decides the
  // record count and every read past the end, whatever the file does afterwards, so a file that
  // never ends (a device) cannot be opened and one that grows is read no further.
  void Open(const std::string& path, std::size_t recordSize);
  // Positions at record index; beyond the end is allowed.
  void Seek(std::uint64_t index);
  // Reads exactly one record into buffer and moves on, or throws ReadPastEnd.
  void Read(void* buffer);
  // Writes one record from buffer and moves on. asRead holds the record as it stands in the file:
  // when the write fails, possibly after part of the record reached the disk, asRead is written
  // back once before the error is thrown, and the error says whether the record is as it was or
  // may be damaged, with the record's number. A failure that wrote nothing (of kind Changed, or of
  // the copy that the first write makes: os::File::CopyPending) is thrown as it is.
  void Write(const void* buffer, const void* asRead);
  // Reads maxRecords whole records, or as many as the file has left, and moves on by them;
  // returns the count. A final part shorter than a record is left. When the file has fewer than
  // it had when it was opened, the read fails as a read past the end, as Read does.
  std::size_t ReadRecords(void* buffer, std::size_t maxRecords);
  // The number of whole records in the file.
  std::uint64_t RecordCount() const;
  // Makes what was written durable, or throws.
  void Flush();
  // Closes the file; throws when the system reports a failure (the file is closed either way).
  void Close();

 private:
  os::File& Opened();
  const os::File& Opened() const;
  // Records from the position to the end of the file as it was when opened.
  std::uint64_t RecordsLeft() const;

  std::optional<os::File> file_;
  std::string path_;
  std::size_t recordSize_ = 0;
  std::uint64_t size_ = 0;      // in bytes, taken at Open
  std::uint64_t position_ = 0;  // in bytes
};

}  // namespace transfer
