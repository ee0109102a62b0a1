/*
 * Builds the errors that the file calls throw, each holding a kind, a code, the path and a
 * finished message. The makers only return the error: the caller throws it, and passes in the
 * opening words, such as "Cannot open", and in most cases its own system's code. TooLarge words
 * its message itself and gives code 0, since no system call has failed.
 */
#include "os/FileErrors.h"

#include <utility>

namespace os {

FileError::FileError(Kind kind, long code, std::string path, const std::string& message)
    : std::runtime_error(message), kind_(kind), code_(code), path_(std::move(path)) {}

namespace detail {

std::string DescribeFailure(const std::string& what, const std::string& path,
                            const std::string& osMessage, long code) {
  // With "Cannot write", a.ini, "no free name" and 0 this gives: Cannot write "a.ini": no free
  // name (code 0).
  return what + " \"" + path + "\": " + osMessage + " (code " + std::to_string(code) + ")";
}

bool HasZeroByte(const std::string& path) { return path.find('\0') != std::string::npos; }

FileError ZeroByteInName(const std::string& what, const std::string& path, long code) {
  // The message is read as C text: the zero byte is shown, not left to end it.
  std::string shown;
  // Only the message gets the readable copy; the error's path keeps the raw byte.
  for (const char c : path) shown += c == '\0' ? std::string("<NUL>") : std::string(1, c);
  return FileError(
      FileError::Kind::NotFound, code, path,
      DescribeFailure(what, shown, "the name contains a zero byte, so no file has it", code));
}

FileError NotAFile(const std::string& what, const std::string& path, bool folder, long code) {
  return FileError(
      FileError::Kind::NotAFile, code, path,
      DescribeFailure(
          what, path,
          folder ? "it is a folder, not a file" : "it is a device or a pipe, not a file", code));
}

FileError TooLarge(const std::string& path, std::uint64_t limit) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // A limit of 2097152 reads "2 MiB" and one of 1500 reads "1500 bytes", so the stated limit is
  // exact.
  const std::string size =
      limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB" : std::to_string(limit) + " bytes";
  return FileError(FileError::Kind::Other, 0, path,
                   "Cannot read \"" + path + "\": the file is larger than " + size);
}

FileError DanglingLink(const std::string& what, const std::string& path, long code) {
  return FileError(FileError::Kind::NotFound, code, path,
                   DescribeFailure(what, path, "it is a link to a file that does not exist", code));
}

}  // namespace detail

}  // namespace os
