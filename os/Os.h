// Operating-system services used by the rest of the program. Paths are UTF-8 and use "\" as the
// separator, as the game and the settings file have them; the POSIX implementation maps "\" to "/"
// so the same code and tests run natively on Linux.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace os {

// A failed file operation. The message names the file and the OS's own description of the cause.
class FileError : public std::runtime_error {
 public:
  enum class Kind { NotFound, AccessDenied, ReadPastEnd, Other };
  FileError(Kind kind, long code, std::string path, const std::string& message);
  Kind kind() const { return kind_; }
  long code() const {
    return code_;
  }  // GetLastError() on Windows, errno on POSIX, 0 for ReadPastEnd
  const std::string& path() const { return path_; }

 private:
  Kind kind_;
  long code_;
  std::string path_;
};

// The full path of the running executable, UTF-8.
std::string ExecutablePath();

// True when a file (not a folder) exists at path; symbolic links are followed.
bool FileExists(const std::string& path);

struct LocalDateTime {
  int year = 0, month = 0, day = 0;  // month 1..12
  int hour = 0, minute = 0, second = 0;
  int dayOfWeek = 0;  // 0 = Sunday
};

// The file's last-write time in local time; nullopt when it cannot be read.
std::optional<LocalDateTime> LastWriteTime(const std::string& path);

// The date in the user's regional long date form (Windows: GetDateFormatEx, DATE_LONGDATE), and
// the regional time separator. Both are read from the system at each call.
std::string LongDateText(const LocalDateTime& t);
std::string TimeSeparator();

// A file opened for record access. Move-only; closes itself.
class File {
 public:
  // Opens an existing file for reading and writing; never creates or truncates it. While it is
  // open no other process can open it for writing (Windows share mode read; POSIX flock). A
  // conflicting holder fails as AccessDenied.
  static File OpenExistingReadWrite(const std::string& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  std::uint64_t Size() const;
  // Reads up to n bytes at offset; returns the count read (less than n only at the end of file).
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const;
  // Writes all n bytes at offset or throws.
  void WriteAt(std::uint64_t offset, const void* buffer, std::size_t n);
  void Close();  // throws nothing; closing twice is harmless
  bool IsOpen() const;
  const std::string& Path() const { return path_; }

 private:
  File() = default;
  std::string path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Reads the whole file into contents. Returns false when the file does not exist; throws
// FileError for any other failure, a file of more than limit bytes included (nothing is read).
bool ReadWholeFile(const std::string& path, std::string& contents, std::uint64_t limit);

// Replaces the file's content with contents so that either the old or the new content survives
// any failure: a temporary file in the same folder is written, flushed and moved over the old
// one. Refused (FileError, old file untouched, no temporary file left) wherever a direct write
// would be refused, for instance a read-only file or a folder without write permission.
void ReplaceFile(const std::string& path, std::string_view contents);

// Test seam: when set, every write (File::WriteAt and ReplaceFile) first asks the hook with the
// target path; a true answer makes that write fail as a disk-full error. Pass nullptr to clear.
using WriteFaultHook = std::function<bool(const std::string& path)>;
void SetWriteFaultHook(WriteFaultHook hook);

// UTF-8 <-> UTF-16. Invalid input sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace os
