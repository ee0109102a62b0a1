// Helpers shared by the test programs: scratch folders and whole-file access.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
// Path() ends in the separator that the program's own paths use ("\"), so
// folder.Path() + "BUSYO.BIN" is a program path; NativePath() is the same folder for the test's
// own file access.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The path in the form the test process itself opens it ("\" becomes "/" on POSIX).
std::string Native(const std::string& programPath);

void WriteFile(const std::string& programPath, const std::string& bytes);
std::string ReadFile(const std::string& programPath);  // fails the test when unreadable
bool Exists(const std::string& programPath);
void RemoveFile(const std::string& programPath);  // fails the test when it stays
void MakeFolder(const std::string& programPath);  // with every missing folder on the way
// Removes a folder and everything in it, read-only entries too; a failure leaves what it cannot
// remove. Both take paths of any length.
void RemoveTree(const std::string& programPath);
void SetReadOnly(const std::string& programPath, bool readOnly);  // files and folders
std::uint64_t FileSize(const std::string& programPath);
// Sets a file's last-write time to the given local time, converted as the program converts it
// back (Windows: the system's time zone, whatever TZ says; POSIX: the C library's).
void SetLocalWriteTime(const std::string& programPath, int year, int month, int day, int hour,
                       int minute, int second = 0);
// The text as an editor saves it as "Unicode": a UTF-16 byte-order mark, then the text in UTF-16
// of that byte order.
std::string Utf16File(const std::string& utf8, bool bigEndian);

// Names of the entries in a folder, sorted.
std::string ListFolder(const std::string& programPath);

// The long date form of the given day exactly as this system writes it, where the test knows the
// user's regional form; nullopt elsewhere, where a test checks only what any form holds.
std::optional<std::string> KnownLongDate(int year, int month, int day);

// True when the process runs as a user whom file permissions bind: on Windows one without
// administrator rights, under Wine one that tools/as-unprivileged started, on POSIX any but root.
// The *AsUser* suites skip themselves otherwise, with kPermissionsDoNotBind as the reason.
bool RunningUnprivileged();
inline constexpr char kPermissionsDoNotBind[] =
    "permission test: file permissions do not bind this user (it has administrator rights, or "
    "is root)";

#ifdef _WIN32
// Denies the current user writing the file's data through an access-control entry, which the
// owner may always set; the file stays without the read-only attribute. Empty, or why it failed.
std::string DenyWriting(const std::string& path);
#endif

}  // namespace testsupport
