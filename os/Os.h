// Operating-system services used by the rest of the program. Paths are UTF-8 and use "\" as the
// separator, as the game and the settings file have them; the POSIX implementation maps "\" to "/"
// so the same code and tests run natively on Linux.
//
// Every call on a game file (ProbeFile, FileExists, LastWriteTime, File) works on the file that the
// game itself sees there: on Windows, where the system keeps the game's own copy of it in the
// user's VirtualStore, that copy (see os/gameview/VirtualStore.h); errors name the path that was
// used. The program's own files (ReadWholeFile, WriteFileAtomically: the settings, the test
// bundle's files) are used where they are, as the system uses them for this program, which it never
// virtualizes.
//
// Another program (a scanner, an indexer) may hold a file for a moment in a way that conflicts with
// a call. Each call below waits such a holder out for about a second in all, however many steps it
// takes (os/WaitOut.h), then fails as AccessDenied; the calls run on the window's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "os/UniqueHandle.h"

namespace os {

// A failed file operation. The message names the file and the OS's own description of the cause.
class FileError : public std::runtime_error {
 public:
  // NotFound also covers names that cannot name a file (invalid, with a zero byte) and places
  // that are not there (a network path or share that is gone, a drive without its medium).
  // NotAFile: a folder, a device or a pipe stands where a file is expected.
  // Changed: another program made the file that a write was to go to after this one had opened
  // it (the game saved its own VirtualStore copy meanwhile, or another copy of this program wrote
  // first); nothing was written.
  enum class Kind { NotFound, AccessDenied, NotAFile, ReadPastEnd, Changed, Other };
  FileError(Kind kind, long code, std::string path, const std::string& message);
  Kind kind() const { return kind_; }
  long code() const {
    return code_;
  }  // GetLastError() on Windows, errno on POSIX, 0 for ReadPastEnd and an over-large file
  const std::string& path() const { return path_; }

 private:
  Kind kind_;
  long code_;
  std::string path_;
};

// The full path of the running executable, UTF-8.
std::string ExecutablePath();

// What stands at a path; symbolic links are followed.
enum class PathKind { Absent, File, Folder, Other /* a device, a pipe, a socket */ };

// Asks the system what stands at path. Absent only when the system says so (an error of the
// NotFound kind, a zero byte in the path); any other failure to look throws FileError naming
// the path, so that "cannot tell" is never taken for "absent" where that would write data.
PathKind ProbeFile(const std::string& path);

// True when something other than a folder exists at path; symbolic links are followed. A path
// that cannot be looked at counts as absent: for a label, "missing" loses nothing.
bool FileExists(const std::string& path);

struct LocalDateTime {
  int year = 0, month = 0, day = 0;  // month 1..12
  int hour = 0, minute = 0, second = 0;
  int dayOfWeek = 0;  // 0 = Sunday
};

// The file's last-write time in local time; nullopt when it cannot be read (the fault hook is
// asked with Read).
std::optional<LocalDateTime> LastWriteTime(const std::string& path);

// The date in the user's regional long date form (Windows: GetDateFormatEx, DATE_LONGDATE), and
// the regional time separator. Both are read from the system at each call.
std::string LongDateText(const LocalDateTime& t);
std::string TimeSeparator();

namespace detail {
#ifdef _WIN32
using NativeFile = void*;  // a HANDLE
#else
using NativeFile = int;  // a file descriptor
#endif
// Closes without looking at the result: what an owner does on the way out of a failure.
void CloseUnchecked(NativeFile file);
}  // namespace detail

// A file opened for record access. Move-only; closes itself.
class File {
 public:
  // Opens an existing regular file for reading and writing; never creates or truncates it.
  // Anything else at path (a folder, a device, a pipe) fails as NotAFile. While it is open no
  // other process can open it for writing (Windows share mode read; POSIX flock). A conflicting
  // holder that lets go within about a second is waited out; one that stays fails as AccessDenied.
  // Where the system virtualizes the file for the game and only the original exists, an original
  // that refuses this user writing although it is not read-only opens as the system opens it for
  // the game: reads come from the original, which is held so that no other program may open it for
  // writing, and nothing is copied yet. The first WriteAt copies it into the VirtualStore
  // (CopyPathOf), writes to the copy, and every later call uses the copy; a file that is only read
  // is never copied.
  static File OpenExistingReadWrite(const std::string& path);
  // True while the original is held for reading and its copy is still to be made at the first
  // write: nothing has been written through this file yet.
  bool CopyPending() const;

  std::uint64_t Size() const;
  // Reads up to n bytes at offset; returns the count read (less than n only at the end of file).
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const;
  // Writes all n bytes at offset or throws. The first write of an original that the game would
  // have copied (see OpenExistingReadWrite) makes the copy first; when a copy appeared since the
  // open it throws Kind::Changed naming the copy, and writes nothing; when a step of the copy
  // fails, nothing is written either, and the copy is still pending (CopyPending).
  void WriteAt(std::uint64_t offset, const void* buffer, std::size_t n);
  // Makes what was written durable (FlushFileBuffers / fsync) or throws.
  void Flush();
  // Closes the file and throws when the system reports a failure, which can be a delayed write
  // error. The file is closed either way; closing a closed file does nothing. The destructor
  // closes without looking at the result: that is the path of errors.
  void Close();

 private:
  File() = default;
  std::string path_;  // the file that handle_ is open on
  UniqueHandle<detail::NativeFile, &detail::CloseUnchecked, -1> handle_;
  // Windows: where the first write copies the original, while handle_ holds the original for
  // reading only; empty once the file is open for writing.
  std::string copyAtFirstWrite_;
};

// Reads the whole file into contents. Returns false when the file does not exist; throws
// FileError for any other failure, a file of more than limit bytes included (nothing is read).
// A file that a rewrite (WriteFileAtomically) left missing, killed between its moves, is put
// back first: when the file is missing and a complete new file of a rewrite whose writer is gone
// lies beside it, the last written such file is moved into its place and read; when that move
// fails, the FileError names both files and nothing is removed, unless the file stands there
// again (another copy of the program put it back first), which is then read. The complete file
// of a writer still at work is never taken: it is waited for like a holder, and the file is read
// if that writer puts it in place meanwhile; if not, the read fails naming that writer's file (the
// settings are not taken for missing while their only text may lie there).
// The file is opened sharing read, write and delete, so that reading it never stops another
// program (or a rewrite of ours) from replacing it; a program that holds it without sharing
// read is waited out.
bool ReadWholeFile(const std::string& path, std::string& contents, std::uint64_t limit);

// Replaces the file's content with contents so that at every moment, a kill included, the path
// holds the whole old content or the whole new one, or (killed between two moves where another
// program holds the file under Wine) is missing while the whole new content lies beside it for
// ReadWholeFile to put back: a temporary file beside the file is written, flushed, closed,
// renamed to tell that it is complete, and moved over the old one. A link stays a link: the file it
// finally names is the one replaced; a link that names nothing is an error (under Wine too, where
// no call sees such a link). Temporary files of this naming that a process left when it died (it is
// gone, or the file was last written a minute ago or more) are removed, except complete ones while
// the file is missing (they may hold its only copy); those of a running writer are left alone. An
// existing file keeps its permission bits (POSIX); its attributes, and on Windows its ACL, streams
// and creation time. A rename cannot keep the other names of a hard-linked file: they keep the old
// content. Refused (FileError, old file untouched, no temporary file left) wherever a direct write
// would be refused, for instance a read-only file or a folder without write permission, and where
// the old file cannot be looked at.
void WriteFileAtomically(const std::string& path, std::string_view contents);

// Test seam: when set, the hook is asked before each of these operations with the path of the
// file concerned (for WriteFileAtomically, the path it was given); a true answer makes the
// operation fail with a system error of its kind (disk full for a write, an I/O error for the
// others). A File::WriteAt that fails so has first written the start of its buffer that
// SetTornWriteLength gives (nothing unless set), as a failing disk does. Replace is each call of a
// rewrite (or of the read that puts a rewrite's file back) that moves the new file into place;
// Rename is each other rename of a rewrite: the new file's to its complete name, and the old file's
// aside where another program holds it under Wine. The copy into the VirtualStore at a first write
// asks with the copy's path: Write before its content is copied, Flush before it is opened and
// flushed, Rename before it takes its name. Pass nullptr to clear.
enum class FileOperation { Read, Write, Flush, Close, Probe, Replace, Rename };
using FaultHook = std::function<bool(FileOperation operation, const std::string& path)>;
void SetFaultHook(FaultHook hook);
// Test seam: the calls this process has made so far that ask the system to make a file's
// content (fsync, FlushFileBuffers) or a folder's entries (fsync of the folder) durable. Windows
// has no call for a folder: the renames of a rewrite are written through instead.
struct SystemFlushes {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
};
SystemFlushes SystemFlushesSoFar();

// Test seam: the system code (GetLastError() on Windows, errno on POSIX) that a fault of the hook
// fails with instead of its kind's; 0 gives back the kind's.
void SetFaultCode(long code);

// Test seam: how many bytes of its buffer a File::WriteAt that the fault hook fails writes first
// (at most the whole buffer); none unless set.
void SetTornWriteLength(std::size_t bytes);

// Test seam: the clock that the waits for a holder read, and their pause between two attempts
// (every call waits a holder out for a second in all, see above). Where both are set, no wait
// sleeps: pause is called instead, and now must have moved on by the pause when it returns; a
// test may let the holder go in pause. Empty functions give back steady_clock and a sleep.
struct WaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> pause;
};
void SetWaitClock(WaitClock clock);

// UTF-8 <-> UTF-16, lossless for any UTF-16: an unpaired surrogate travels as its own 3-byte
// form (WTF-8), so a file name that is not valid UTF-16 survives the round trip. Other invalid
// UTF-8 bytes become U+FFFD, one for each byte.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The code point that starts at text[at] and the bytes it takes: the one reader of UTF-8 in the
// tree. A byte that starts no well-formed sequence is U+FFFD of length 1; surrogates in their
// 3-byte form are read as themselves (see above).
struct CodePoint {
  char32_t value;
  std::size_t length;
};
CodePoint Utf8CodePointAt(std::string_view text, std::size_t at);

}  // namespace os
