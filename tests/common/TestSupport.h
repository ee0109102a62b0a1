// Helpers shared by the test programs: scratch folders and whole-file access.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace testsupport {

// A fixture step that failed. The helpers below throw it, so that the test stops where its
// fixture is not what it says (GoogleTest reports the exception's text as the test's failure)
// instead of going on with checks that then mean nothing.
class FixtureFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

// Each of these throws FixtureFailure, naming the path and the cause, where it fails.
void WriteFile(const std::string& programPath, const std::string& bytes);
std::string ReadFile(const std::string& programPath);
bool Exists(const std::string& programPath);      // never fails: false where it cannot tell
void RemoveFile(const std::string& programPath);  // fails where the file stays
void MakeFolder(const std::string& programPath);  // with every missing folder on the way
// Removes a folder and everything in it, read-only entries too; a failure leaves what it cannot
// remove. Both take paths of any length.
void RemoveTree(const std::string& programPath);
void SetReadOnly(const std::string& programPath, bool readOnly);  // files and folders
std::uint64_t FileSize(const std::string& programPath);
// A moment stated in UTC.
struct UtcTime {
  int year, month, day, hour, minute, second = 0;
};
// Sets a file's last-write time to that moment, reckoned from its parts alone: no time zone, and
// none of the program's or the system's conversions of local time, takes part.
void SetWriteTime(const std::string& programPath, const UtcTime& when);

// The time zones whose local times the tests write down as text: UTC, Tokyo (no daylight saving)
// and New York (daylight saving from March to November), the zones the test runs are given.
enum class Zone { Utc, Tokyo, NewYork };
// The zone of this process's local times where it is one of those (POSIX: as TZ names it;
// Windows: the system's zone by its key name); nullopt for any other, where a test checks only what
// holds in every zone.
std::optional<Zone> KnownZone();

#ifndef _WIN32
// Sets this process's time zone (TZ) for its life, and gives the one it had back at its end.
class TimeZoneForTest {
 public:
  explicit TimeZoneForTest(Zone zone);
  ~TimeZoneForTest();
  TimeZoneForTest(const TimeZoneForTest&) = delete;
  TimeZoneForTest& operator=(const TimeZoneForTest&) = delete;

 private:
  std::optional<std::string> saved_;
};
#endif

// The regional long date forms whose text the tests write down: English (United States) as
// Windows and Wine ship it, and the C library's in the C locale ("Monday, July 15, 2024");
// Japanese as Windows ships it ("2024年7月15日"); Wine's Japanese, which ends in the weekday
// ("2024年7月15日月曜日", measured under Wine 8.0).
enum class DateForm { English, Japanese, WineJapanese };
// This process's form where it is one of those; nullopt elsewhere.
std::optional<DateForm> KnownDateForm();

// A save slot's SYSTEM.BIN dated at a moment, and its label's date and time written down by hand:
// the long date by regional form, the hour and minute by time zone.
struct SlotDate {
  UtcTime written;
  const char* date[3];  // by DateForm: English, Japanese, WineJapanese
  const char* time[3];  // by Zone: UTC, Tokyo, New York
};

// Whether shown is the label of the save slot code whose SYSTEM.BIN is dated at date (nullptr: at
// a moment the test did not choose). Where the date is given and this process's form and zone are
// known, the label is the code, two spaces and the date and time written down; elsewhere it holds
// what every form and zone holds: the code and two spaces first, the year, and last a space and
// the hour and minute in two digits each around the regional time separator.
::testing::AssertionResult IsDatedLabel(const std::string& shown, const std::string& code,
                                        const SlotDate* date);

// The text as an editor saves it as "Unicode": a UTF-16 byte-order mark, then the text in UTF-16
// of that byte order. The text must be well-formed UTF-8: it is converted here, on its own, not
// by the program's conversion.
std::string Utf16File(const std::string& utf8, bool bigEndian);

// Whether two byte strings are equal; where not, the first difference, named by its record of
// recordSize bytes and its byte in the record, or the sizes.
::testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual,
                                     std::size_t recordSize = 32);

// Names of the entries in a folder, sorted.
std::string ListFolder(const std::string& programPath);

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
