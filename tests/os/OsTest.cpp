// The OS layer: text conversion, file tests, exclusive record-file access and safe replacement.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/Os.h"
#include "os/WaitOut.h"
#include "tests/common/FaultPoints.h"
#include "tests/common/TestClock.h"
#include "tests/common/TestSupport.h"

#ifdef _WIN32
#include <windows.h>

#include "os/Win32.h"
#include "tests/common/StartProcess.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using os::FileError;
using testsupport::TempFolder;
using namespace std::chrono_literals;

// Runs f and returns the FileError it throws; fails the test when it throws none.
template <typename F>
FileError Failure(F&& f) {
  try {
    f();
  } catch (const FileError& e) {
    return e;
  }
  ADD_FAILURE() << "no FileError thrown";
  return FileError(FileError::Kind::Other, 0, "", "none");
}

// ---- Child processes of the tests ----

unsigned long ThisProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

// What a child does. "wait": nothing, until it is ended. "rewrite <step> <path>": rewrites the
// file at path with kNewText and ends killed at the start of the step'th step of the rewrite (a
// step: one or more asks of the fault hook in a row about the same operation: the attempts of
// one wait, whose number follows how long a holder takes to let go), or normally when the
// rewrite has fewer steps. "read <path>": once a file "go" stands beside path, reads
// the file at path, pausing a moment before it moves a file into its place, and ends with
// kReadNewText, kReadOther, kReadMissing or kReadFailed.
constexpr char kNewText[] = "[Quillbox]\r\nBaseDir=new\r\n";
constexpr int kKilledExitCode = 9;
constexpr int kReadNewText = 0, kReadOther = 3, kReadMissing = 4, kReadFailed = 5;

[[noreturn]] void KillThisProcess() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), kKilledExitCode);  // ends it here, whatever it returns
#else
  ::raise(SIGKILL);
#endif
  std::abort();  // not reached
}

[[noreturn]] void EndThisProcess(int code) {
#ifdef _WIN32
  ExitProcess(static_cast<UINT>(code));
#else
  ::_exit(code);
#endif
}

void RunChild(const std::string& role) {
  if (role == "wait") {
    for (;;) {
#ifdef _WIN32
      Sleep(INFINITE);
#else
      ::pause();
#endif
    }
  }
  if (role.starts_with("read ")) {
    const std::string path = role.substr(5);
    bool paused = false;
    os::SetFaultHook([&](os::FileOperation operation, const std::string&) {
      if (operation == os::FileOperation::Replace && !paused) {
        paused = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      return false;
    });
    const std::string go = path.substr(0, path.rfind('\\') + 1) + "go";
    while (!testsupport::Exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string text;
    try {
      if (!os::ReadWholeFile(path, text, 1024)) EndThisProcess(kReadMissing);
    } catch (const FileError&) {
      EndThisProcess(kReadFailed);
    }
    EndThisProcess(text == kNewText ? kReadNewText : kReadOther);
  }
  const auto space = role.find(' ', 8);
  const int killAt = std::atoi(role.substr(8, space - 8).c_str());
  const std::string path = role.substr(space + 1);
  int step = 0;
  std::optional<os::FileOperation> last;
  os::SetFaultHook([&](os::FileOperation operation, const std::string& p) {
    if (p != path || operation == last) return false;
    last = operation;
    if (++step == killAt) KillThisProcess();
    return false;
  });
  os::WriteFileAtomically(path, kNewText);
}

#ifdef _WIN32
constexpr wchar_t kChildVariable[] = L"QUILLOCK_OS_TEST_CHILD";

// The child's side: this program again, told its role by the environment. Registered only in
// the child, so that it is no test of its own anywhere else.
class ChildSide : public ::testing::Test {
 public:
  explicit ChildSide(std::string role) : role_(std::move(role)) {}
  void TestBody() override { RunChild(role_); }

 private:
  std::string role_;
};

[[maybe_unused]] const bool kChildRegistered = [] {
  wchar_t role[4096];
  const DWORD n =
      GetEnvironmentVariableW(kChildVariable, role, static_cast<DWORD>(std::size(role)));
  if (n == 0 || n >= std::size(role)) return false;
  const std::string given = os::win32::Narrow(std::wstring_view(role, n));
  ::testing::RegisterTest("ChildProcess", "Runs", nullptr, nullptr, __FILE__, __LINE__,
                          [given] { return new ChildSide(given); });
  return true;
}();
#endif

// A child process running RunChild(role): a fork on POSIX, this program again on Windows.
// Ended (and waited for) when it goes.
class Child {
 public:
  explicit Child(const std::string& role) {
#ifdef _WIN32
    ok_ = SetEnvironmentVariableW(kChildVariable, os::win32::Wide(role).c_str());
    std::wstring commandLine = L"\"" + os::win32::Wide(os::ExecutablePath()) +
                               L"\" --gtest_brief=1 --gtest_filter=ChildProcess.Runs";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ok_ = ok_ && testsupport::StartProcess(L"", commandLine, false, L"", startup, info);
    SetEnvironmentVariableW(kChildVariable, nullptr);  // unchecked: only children read it
    if (ok_) {
      process_.Reset(info.hProcess);
      CloseHandle(info.hThread);  // unchecked: only the process is waited for
      id_ = info.dwProcessId;
    }
#else
    const pid_t pid = ::fork();
    if (pid == 0) {
      RunChild(role);
      ::_exit(0);
    }
    ok_ = pid > 0;
    id_ = static_cast<unsigned long>(pid);
#endif
  }
  ~Child() {
    if (!ok_ || ended_) return;
#ifdef _WIN32
    TerminateProcess(process_.Get(), 1);  // unchecked: it may have ended by itself
#else
    ::kill(static_cast<pid_t>(id_), SIGKILL);
#endif
    Wait();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return ok_; }
  unsigned long Id() const { return id_; }
  // Waits for its end: kKilledExitCode when it was killed at a step, 0 when it ended normally.
  int Wait() {
    ended_ = true;
#ifdef _WIN32
    DWORD code = 1;
    if (WaitForSingleObject(process_.Get(), 60000) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process_.Get(), &code))
      return -1;
    return static_cast<int>(code);
#else
    int status = 0;
    if (::waitpid(static_cast<pid_t>(id_), &status, 0) < 0) return -1;
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? kKilledExitCode : -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  }

 private:
  bool ok_ = false;
  bool ended_ = false;
  unsigned long id_ = 0;
#ifdef _WIN32
  os::win32::UniqueKernelHandle process_;
#endif
};

// ---- UTF-8 <-> UTF-16 ----

struct TextCase {
  const char* label;
  std::string utf8;
  std::u16string utf16;
  std::string back;  // UTF-8 after the round trip
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.label; }

class TextConversion : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextConversion, ConvertsBothWays) {
  const TextCase& c = GetParam();
  EXPECT_EQ(os::Utf8ToUtf16(c.utf8), c.utf16);
  EXPECT_EQ(os::Utf16ToUtf8(os::Utf8ToUtf16(c.utf8)), c.back);
}

const std::string kReplacement = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Table, TextConversion,
    ::testing::Values(
        TextCase{"empty", "", u"", ""},
        TextCase{"ascii", "C:\\Game\\D3\\", u"C:\\Game\\D3\\", "C:\\Game\\D3\\"},
        TextCase{"two_byte", "\xC3\xA9", u"\u00E9", "\xC3\xA9"},
        TextCase{"japanese", "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF", u"\u30C7\u30FC\u30BF",
                 "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF"},
        TextCase{"astral", "a\xF0\x9F\x98\x80z", u"a\xD83D\xDE00z", "a\xF0\x9F\x98\x80z"},
        TextCase{"highest_code_point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
        TextCase{"stray_byte",
                 "a\xFF"
                 "b",
                 u"a\uFFFDb", "a" + kReplacement + "b"},
        TextCase{"lone_continuation", "\x80", u"\xFFFD", kReplacement},
        TextCase{"truncated_at_end", "x\xE3\x83", u"x\xFFFD\xFFFD",
                 "x" + kReplacement + kReplacement},
        TextCase{"overlong_slash", "\xC0\xAF", u"\xFFFD\xFFFD", kReplacement + kReplacement},
        TextCase{"overlong_three_bytes", "\xE0\x80\xAF", u"\xFFFD\xFFFD\xFFFD",
                 kReplacement + kReplacement + kReplacement},
        // An unpaired surrogate in its 3-byte form travels as itself.
        TextCase{"encoded_surrogate", "a\xED\xA0\x80", u"a\xD800", "a\xED\xA0\x80"},
        TextCase{"beyond_unicode", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD",
                 kReplacement + kReplacement + kReplacement + kReplacement}),
    [](const ::testing::TestParamInfo<TextCase>& p) { return std::string(p.param.label); });

// A name that is not valid UTF-16 (legal on NTFS) comes back unchanged from UTF-8.
TEST(TextConversionUtf16, UnpairedSurrogatesSurviveTheRoundTrip) {
  const std::u16string names[] = {
      std::u16string(u"a") + char16_t(0xD800) + u"b",
      std::u16string(1, char16_t(0xDC00)),
      std::u16string(1, char16_t(0xD83D)),                                     // a lead at the end
      std::u16string(u"\xDE00") + char16_t(0xD83D),                            // trail before lead
      std::u16string(u"x") + char16_t(0xDBFF) + char16_t(0xDBFF) + u"\xDFFF",  // lead, pair
  };
  for (const std::u16string& name : names) {
    const std::string utf8 = os::Utf16ToUtf8(name);
    EXPECT_EQ(utf8.find(kReplacement), std::string::npos);
    EXPECT_EQ(os::Utf8ToUtf16(utf8), name);
  }
  EXPECT_EQ(os::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xED\xA0\x80");
}

// ---- File tests ----

TEST(FileExists, CountsFilesButNotFoldersOrMissingPaths) {
  TempFolder dir;
  testsupport::WriteFile(dir.Path() + "BUSYO.BIN", "x");
  testsupport::WriteFile(dir.Path() + "EMPTY.BIN", "");
  testsupport::MakeFolder(dir.Path() + "D0");
  EXPECT_TRUE(os::FileExists(dir.Path() + "BUSYO.BIN"));
  EXPECT_TRUE(os::FileExists(dir.Path() + "EMPTY.BIN"));
  EXPECT_FALSE(os::FileExists(dir.Path() + "D0"));
  EXPECT_FALSE(os::FileExists(dir.Path() + "D0\\"));
  EXPECT_FALSE(os::FileExists(dir.Path() + "MISSING.BIN"));
  EXPECT_FALSE(os::FileExists(dir.Path() + "NOFOLDER\\BUSYO.BIN"));
}

#ifndef _WIN32
TEST(FileExists, FollowsSymbolicLinks) {
  TempFolder dir;
  testsupport::WriteFile(dir.Path() + "target.bin", "x");
  testsupport::MakeFolder(dir.Path() + "folder");
  const std::string native = testsupport::Native(dir.Path());
  ASSERT_EQ(::symlink((native + "target.bin").c_str(), (native + "to_file").c_str()), 0);
  ASSERT_EQ(::symlink((native + "folder").c_str(), (native + "to_folder").c_str()), 0);
  ASSERT_EQ(::symlink((native + "gone").c_str(), (native + "dangling").c_str()), 0);
  EXPECT_TRUE(os::FileExists(dir.Path() + "to_file"));
  EXPECT_FALSE(os::FileExists(dir.Path() + "to_folder"));
  EXPECT_FALSE(os::FileExists(dir.Path() + "dangling"));
}
#endif

// The local time of a file's last write: moments written down in UTC, and the local time that
// each zone gives them written down too. New York's rows hold a winter and a summer file, read on
// the same day: a conversion that applies the offset in force at the read, not the one at the
// file's own date, gets one of the two an hour wrong, whatever the season of the run (a summer
// file read in winter, or a winter one read in summer); the rows at the clock changes show that
// each change falls at its own moment. Natively each row sets its zone; on Windows a row runs where
// the system's zone is its own (ctest runs the table again under Wine in New York's and Tokyo's
// zone).
struct WriteTimeCase {
  const char* label;
  testsupport::Zone zone;
  testsupport::UtcTime written;
  const char* local;  // weekday, date and time
};

void PrintTo(const WriteTimeCase& c, std::ostream* out) { *out << c.label; }

const char* NameOf(testsupport::Zone zone) {
  switch (zone) {
    case testsupport::Zone::Utc:
      return "UTC";
    case testsupport::Zone::Tokyo:
      return "Tokyo";
    case testsupport::Zone::NewYork:
      return "New York";
  }
  return "?";
}

std::string Text(const os::LocalDateTime& t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const char* day = t.dayOfWeek >= 0 && t.dayOfWeek < 7 ? kDays[t.dayOfWeek] : "day?";
  char text[64];
  std::snprintf(text, sizeof text, "%s %04d-%02d-%02d %02d:%02d:%02d", day, t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return text;
}

class LastWriteTime : public ::testing::TestWithParam<WriteTimeCase> {};

TEST_P(LastWriteTime, IsTheLocalTimeThatTheZoneGivesTheMoment) {
  const WriteTimeCase& c = GetParam();
#ifdef _WIN32
  const std::optional<testsupport::Zone> zone = testsupport::KnownZone();
  if (zone != c.zone)
    GTEST_SKIP() << "a row for " << NameOf(c.zone) << "'s time zone, and this system's is "
                 << (zone ? NameOf(*zone) : "another") << " (the Wine runs set the zone by TZ)";
#else
  const testsupport::TimeZoneForTest zone(c.zone);
#endif
  TempFolder dir;
  const std::string path = dir.Path() + "SYSTEM.BIN";
  testsupport::WriteFile(path, "save");
  testsupport::SetWriteTime(path, c.written);
  const std::optional<os::LocalDateTime> t = os::LastWriteTime(path);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(Text(*t), c.local) << "in " << NameOf(c.zone) << "'s zone";
  EXPECT_FALSE(os::LastWriteTime(dir.Path() + "MISSING.BIN").has_value());
}

using testsupport::Zone;

INSTANTIATE_TEST_SUITE_P(
    Table, LastWriteTime,
    ::testing::Values(
        WriteTimeCase{"utc", Zone::Utc, {2024, 3, 9, 7, 5, 42}, "Sat 2024-03-09 07:05:42"},
        WriteTimeCase{"tokyo", Zone::Tokyo, {2024, 3, 9, 7, 5, 42}, "Sat 2024-03-09 16:05:42"},
        WriteTimeCase{
            "tokyo_the_next_day", Zone::Tokyo, {2024, 7, 15, 20, 30, 0}, "Tue 2024-07-16 05:30:00"},
        WriteTimeCase{
            "new_york_winter", Zone::NewYork, {2024, 1, 15, 17, 0, 0}, "Mon 2024-01-15 12:00:00"},
        WriteTimeCase{
            "new_york_summer", Zone::NewYork, {2024, 7, 15, 16, 30, 0}, "Mon 2024-07-15 12:30:00"},
        WriteTimeCase{"new_york_summer_the_day_before",
                      Zone::NewYork,
                      {2024, 7, 16, 3, 30, 0},
                      "Mon 2024-07-15 23:30:00"},
        // The clocks go forward at 2:00 on 10 March 2024 and back at 2:00 on 3 November.
        WriteTimeCase{"new_york_last_second_of_winter_time",
                      Zone::NewYork,
                      {2024, 3, 10, 6, 59, 59},
                      "Sun 2024-03-10 01:59:59"},
        WriteTimeCase{"new_york_first_second_of_summer_time",
                      Zone::NewYork,
                      {2024, 3, 10, 7, 0, 0},
                      "Sun 2024-03-10 03:00:00"},
        WriteTimeCase{"new_york_last_second_of_summer_time",
                      Zone::NewYork,
                      {2024, 11, 3, 5, 59, 59},
                      "Sun 2024-11-03 01:59:59"},
        WriteTimeCase{"new_york_first_second_of_winter_time_again",
                      Zone::NewYork,
                      {2024, 11, 3, 6, 0, 0},
                      "Sun 2024-11-03 01:00:00"}),
    [](const ::testing::TestParamInfo<WriteTimeCase>& p) { return std::string(p.param.label); });

// The long date as each known regional form writes it; in any other, what every form holds.
TEST(RegionalFormat, LongDateShowsTheYearAndDay) {
  os::LocalDateTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 9;
  t.dayOfWeek = 6;
  const std::string text = os::LongDateText(t);
  using testsupport::DateForm;
  const std::optional<DateForm> form = testsupport::KnownDateForm();
  if (form == DateForm::English) {
    EXPECT_EQ(text, "Saturday, March 9, 2024");
  } else if (form == DateForm::Japanese) {
    EXPECT_EQ(text, "2024年3月9日");
  } else if (form == DateForm::WineJapanese) {
    EXPECT_EQ(text, "2024年3月9日土曜日");
  }
  EXPECT_NE(text.find("2024"), std::string::npos) << text;
  EXPECT_NE(text.find('9'), std::string::npos) << text;
  EXPECT_FALSE(os::TimeSeparator().empty());
}

TEST(ExecutablePath, NamesThisTestProgram) {
  const std::string path = os::ExecutablePath();
  EXPECT_NE(path.find("os_tests"), std::string::npos) << path;
  EXPECT_TRUE(os::FileExists(path)) << path;
}

// ---- File ----

TEST(OpenExistingReadWrite, MissingFileOrFolderIsNotFoundAndNothingIsCreated) {
  TempFolder dir;
  for (const std::string& path : {dir.Path() + "BUSYO.BIN", dir.Path() + "DA\\BUSYO.BIN"}) {
    const FileError e = Failure([&] { os::File::OpenExistingReadWrite(path); });
    EXPECT_EQ(e.kind(), FileError::Kind::NotFound) << e.what();
    EXPECT_EQ(e.path(), path);
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    EXPECT_NE(e.code(), 0);
  }
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "");
}

// A folder where a file is expected says so (on Windows the system itself says "access denied").
TEST(OpenExistingReadWrite, AFolderIsNotAFileAndSaysSo) {
  TempFolder dir;
  const std::string path = dir.Path() + "BUSYO.BIN";
  testsupport::MakeFolder(path);
  std::string contents;
  for (const FileError& e : {Failure([&] { os::File::OpenExistingReadWrite(path); }),
                             Failure([&] { os::ReadWholeFile(path, contents, 1024); }),
                             Failure([&] { os::WriteFileAtomically(path, "x"); })}) {
    EXPECT_EQ(e.kind(), FileError::Kind::NotAFile) << e.what();
    EXPECT_EQ(e.path(), path);
    EXPECT_NE(std::string(e.what()).find("\"" + path + "\": it is a folder"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(os::ProbeFile(path), os::PathKind::Folder);
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "BUSYO.BIN");
}

#ifndef _WIN32
// A record file is a regular file: a device or a pipe never ends, so it is refused at the open.
TEST(OpenExistingReadWrite, RefusesDevicesAndPipesBehindAFileName) {
  TempFolder dir;
  const std::string native = testsupport::Native(dir.Path());
  ASSERT_EQ(::symlink("/dev/zero", (native + "ZERO.BIN").c_str()), 0);
  ASSERT_EQ(::mkfifo((native + "PIPE.BIN").c_str(), 0600), 0);
  for (const char* name : {"ZERO.BIN", "PIPE.BIN"}) {
    const std::string path = dir.Path() + name;
    EXPECT_EQ(os::ProbeFile(path), os::PathKind::Other) << name;
    const FileError e = Failure([&] { os::File::OpenExistingReadWrite(path); });
    EXPECT_EQ(e.kind(), FileError::Kind::NotAFile) << e.what();
    EXPECT_EQ(e.path(), path);
    EXPECT_NE(std::string(e.what()).find("\"" + path + "\": it is a device or a pipe"),
              std::string::npos)
        << e.what();
    // The settings file's reader refuses them too, at once instead of waiting on the pipe.
    std::string contents;
    const FileError read = Failure([&] { os::ReadWholeFile(path, contents, 1024); });
    EXPECT_EQ(read.kind(), FileError::Kind::NotAFile) << read.what();
    EXPECT_EQ(read.path(), path);
  }
}
#endif

// What the system reports as "not there" or "no such name" is NotFound, with the path and the
// system's own message, and a probe answers "absent".
TEST(ErrorKinds, NamesThatCannotBeThereAreNotFound) {
  TempFolder dir;
  testsupport::WriteFile(dir.Path() + "BUSYO.BIN", "x");
  const std::string cases[] = {
      dir.Path() + "MISSING.BIN", dir.Path() + "NOFOLDER\\BUSYO.BIN",
      dir.Path() + "BUSYO.BIN\\RBNAM.BIN",  // a file used as a folder
#ifdef _WIN32
      dir.Path() + "BAD<NAME>.BIN",  // characters that no Windows name may hold
#else
      dir.Path() + std::string(300, 'n'),  // longer than any name
#endif
  };
  for (const std::string& path : cases) {
    EXPECT_EQ(os::ProbeFile(path), os::PathKind::Absent) << path;
    EXPECT_FALSE(os::FileExists(path)) << path;
    const FileError e = Failure([&] { os::File::OpenExistingReadWrite(path); });
    EXPECT_EQ(e.kind(), FileError::Kind::NotFound) << e.what();
    EXPECT_EQ(e.path(), path);
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

// A zero byte would cut the name short where the system reads it, and the rest would name
// another file: here the existing BUSYO.BIN.
TEST(ZeroByteInAPath, NamesNoFileAndReachesNoSystemCall) {
  TempFolder dir;
  testsupport::WriteFile(dir.Path() + "BUSYO.BIN", "old");
  const std::string path = dir.Path() + "BUSYO.BIN" + std::string(1, '\0') + "\\RBNAM.BIN";
  EXPECT_FALSE(os::FileExists(path));
  EXPECT_EQ(os::ProbeFile(path), os::PathKind::Absent);
  EXPECT_FALSE(os::LastWriteTime(path).has_value());
  std::string contents;
  for (const FileError& e : {Failure([&] { os::File::OpenExistingReadWrite(path); }),
                             Failure([&] { os::ReadWholeFile(path, contents, 1024); }),
                             Failure([&] { os::WriteFileAtomically(path, "new"); })}) {
    EXPECT_EQ(e.kind(), FileError::Kind::NotFound) << e.what();
    EXPECT_EQ(e.path(), path);
    EXPECT_NE(std::string(e.what()).find(dir.Path() + "BUSYO.BIN<NUL>\\RBNAM.BIN\": "),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(testsupport::ReadFile(dir.Path() + "BUSYO.BIN"), "old");
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "BUSYO.BIN");
}

TEST(OpenExistingReadWrite, ASecondOpenWhileHeldIsAccessDenied) {
  TempFolder dir;
  const std::string path = dir.Path() + "BUSYO.BIN";
  testsupport::WriteFile(path, std::string(64, 'a'));
  {
    os::File held = os::File::OpenExistingReadWrite(path);
    const FileError e = Failure([&] { os::File::OpenExistingReadWrite(path); });
    EXPECT_EQ(e.kind(), FileError::Kind::AccessDenied) << e.what();
    EXPECT_EQ(e.path(), path);
  }
  // Released by the destructor: open again, and again after an explicit Close.
  os::File again = os::File::OpenExistingReadWrite(path);
  again.Close();
  again.Close();
  EXPECT_NO_THROW(os::File::OpenExistingReadWrite(path));
}

// Where no test sets a clock, the waits take their time from the real one: a holder that stays
// makes the open last a second of wall time before it fails.
TEST(OpenExistingReadWrite, AHolderThatStaysIsReportedAfterASecondOfRealTime) {
  TempFolder dir;
  const std::string path = dir.Path() + "BUSYO.BIN";
  testsupport::WriteFile(path, std::string(64, 'a'));
  const os::File holder = os::File::OpenExistingReadWrite(path);
  const auto start = std::chrono::steady_clock::now();
  const FileError e = Failure([&] { os::File::OpenExistingReadWrite(path); });
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(e.kind(), FileError::Kind::AccessDenied) << e.what();
}

// The waits of one public call share one bound of a second from the call's start, however many
// steps the call takes: a holder that a later step meets is waited out only up to that bound (let
// go at 999 ms from the call's start, it is; at 1001 ms, it is not), and one met after the bound
// has passed is tried once. The next call has a bound of its own.
TEST(WaitOut, TheWaitsOfOneCallShareOneBound) {
  constexpr int kHeld = 1;
  const struct {
    const char* label;
    std::optional<std::chrono::milliseconds> letGoAt;  // after the call's start; nullopt: never
    int result;
  } steps[] = {{"a first step, let go at half a second", 500ms, 0},
               {"a later step, let go just within the bound", 999ms, 0},
               {"a later step, let go just after the bound", 1001ms, kHeld},
               {"a step after the bound", std::nullopt, kHeld}};
  testsupport::TestClock clock;
  for (const char* call : {"a call", "the next call"}) {
    SCOPED_TRACE(call);
    const os::detail::CallBound bound;
    const std::chrono::milliseconds start = clock.Waited();
    for (const auto& step : steps) {
      SCOPED_TRACE(step.label);
      // Its own flag, which a release that the clock has not reached yet never changes later.
      auto held = std::make_shared<bool>(true);
      if (step.letGoAt) clock.At(start + *step.letGoAt, [held] { *held = false; });
      int attempts = 0;
      const int result = os::detail::WaitingOutHolders(
          [&] {
            ++attempts;
            return *held ? kHeld : 0;
          },
          [](int code) { return code != 0; });
      EXPECT_EQ(result, step.result);
      if (!step.letGoAt) {
        EXPECT_EQ(attempts, 1) << "a step after the bound waited again";
      }
    }
  }
}

TEST(FileAccess, ReadsAndWritesAtOffsetsWithoutChangingTheRest) {
  TempFolder dir;
  const std::string path = dir.Path() + "BUSYO.BIN";
  testsupport::WriteFile(path, "0123456789");
  {
    os::File f = os::File::OpenExistingReadWrite(path);
    EXPECT_EQ(f.Size(), 10u);
    f.WriteAt(3, "abc", 3);
    char buffer[8] = {};
    EXPECT_EQ(f.ReadAt(8, buffer, 8), 2u);  // short only at the end of the file
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(f.ReadAt(10, buffer, 8), 0u);
    EXPECT_EQ(f.ReadAt(1000, buffer, 8), 0u);
  }
  EXPECT_EQ(testsupport::ReadFile(path), "012abc6789");
}

TEST(FileAccess, OffsetsBeyondFourGigabytesAreKept) {
  TempFolder dir;
  const std::string path = dir.Path() + "SPARSE.BIN";
  testsupport::WriteFile(path, "head");
  const std::uint64_t beyond4G = (5ull << 30) + 7;
  {
    os::File f = os::File::OpenExistingReadWrite(path);
    f.WriteAt(beyond4G, "tail", 4);
    EXPECT_EQ(f.Size(), beyond4G + 4);
    char buffer[4] = {};
    ASSERT_EQ(f.ReadAt(beyond4G, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "tail");
    ASSERT_EQ(f.ReadAt(0, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "head");
  }
}

class WriteFault : public ::testing::Test {
 protected:
  ~WriteFault() override {
    os::SetFaultHook(nullptr);
    os::SetTornWriteLength(0);
  }
  // Makes the given operation fail on path.
  static void FailOn(os::FileOperation operation, const std::string& path) {
    os::SetFaultHook(
        [=](os::FileOperation o, const std::string& p) { return o == operation && p == path; });
  }
};

// "Cannot tell" is an error where a wrong "absent" would write data; the slot labels may still
// take it for absent.
TEST_F(WriteFault, AFailingProbeIsAnErrorNamingThePath) {
  TempFolder dir;
  const std::string path = dir.Path() + "RBNAM.BIN";
  testsupport::WriteFile(path, "x");
  FailOn(os::FileOperation::Probe, path);
  const FileError e = Failure([&] { os::ProbeFile(path); });
  EXPECT_EQ(e.kind(), FileError::Kind::Other) << e.what();
  EXPECT_EQ(e.path(), path);
  EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  EXPECT_FALSE(os::FileExists(path));
}

// A delayed write error shows at the flush or the close; the file is closed either way.
TEST_F(WriteFault, FlushAndCloseReportTheirFailures) {
  TempFolder dir;
  const std::string path = dir.Path() + "BUSYO.BIN";
  testsupport::WriteFile(path, "0123456789");
  for (const os::FileOperation operation : {os::FileOperation::Flush, os::FileOperation::Close}) {
    FailOn(operation, path);
    os::File f = os::File::OpenExistingReadWrite(path);
    f.WriteAt(0, "ab", 2);
    const FileError e = Failure([&] {
      f.Flush();
      f.Close();
    });
    EXPECT_EQ(e.kind(), FileError::Kind::Other) << e.what();
    EXPECT_EQ(e.path(), path);
    if (operation == os::FileOperation::Flush) f.Close();
    os::SetFaultHook(nullptr);
    EXPECT_NO_THROW(f.Close());  // already closed: nothing to do
    EXPECT_NO_THROW(os::File::OpenExistingReadWrite(path).Close());  // let go
  }
}

// As a failing disk does, the write takes the start of its buffer and then fails as disk full:
// as many bytes as the test says, never more than the buffer.
TEST_F(WriteFault, FailsAWriteAsDiskFullAfterTheStartOfItsBuffer) {
  const struct {
    std::size_t torn;
    const char* after;
  } rows[] = {{0, "0123456789"}, {5, "0abcde6789"}, {8, "0abcdefgh9"}, {100, "0abcdefgh9"}};
  TempFolder dir;
  const std::string path = dir.Path() + "BUSYO.BIN";
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.torn) + " bytes before the fault");
    testsupport::WriteFile(path, "0123456789");
    os::SetTornWriteLength(row.torn);
    std::string asked;
    os::SetFaultHook([&](os::FileOperation operation, const std::string& p) {
      if (operation != os::FileOperation::Write) return false;
      asked = p;
      return true;
    });
    os::File f = os::File::OpenExistingReadWrite(path);
    const FileError e = Failure([&] { f.WriteAt(1, "abcdefgh", 8); });
    EXPECT_EQ(asked, path);
    EXPECT_EQ(e.kind(), FileError::Kind::Other);
#ifdef _WIN32
    EXPECT_EQ(e.code(), ERROR_DISK_FULL);
#else
    EXPECT_EQ(e.code(), ENOSPC);
#endif
    EXPECT_EQ(e.path(), path);
    f.Close();
    EXPECT_EQ(testsupport::ReadFile(path), row.after);
  }
}

// ---- ReadWholeFile and WriteFileAtomically ----

TEST(ReadWholeFile, DistinguishesMissingFromUnreadable) {
  TempFolder dir;
  std::string contents = "unchanged";
  EXPECT_FALSE(os::ReadWholeFile(dir.Path() + "Quillock.ini", contents, 1024));
  EXPECT_EQ(contents, "unchanged");

  const std::string bytes("[Quillbox]\r\n\0\xFF", 14);
  testsupport::WriteFile(dir.Path() + "Quillock.ini", bytes);
  ASSERT_TRUE(os::ReadWholeFile(dir.Path() + "Quillock.ini", contents, 1024));
  EXPECT_EQ(contents, bytes);

  testsupport::MakeFolder(dir.Path() + "folder.ini");
  const FileError e =
      Failure([&] { os::ReadWholeFile(dir.Path() + "folder.ini", contents, 1024); });
  EXPECT_EQ(e.path(), dir.Path() + "folder.ini");

  // Over the limit: refused before anything is read, with an error that names the file.
  testsupport::WriteFile(dir.Path() + "big.ini", std::string(1025, '\n'));
  contents = "unchanged";
  const FileError big = Failure([&] { os::ReadWholeFile(dir.Path() + "big.ini", contents, 1024); });
  EXPECT_EQ(big.path(), dir.Path() + "big.ini");
  EXPECT_NE(std::string(big.what()).find("larger than 1024 bytes"), std::string::npos)
      << big.what();
  EXPECT_EQ(contents, "unchanged");
}

TEST(WriteFileAtomically, WritesNewAndExistingFilesWithNothingLeftOver) {
  TempFolder dir;
  const std::string path = dir.Path() + "Quillock.ini";
  os::WriteFileAtomically(path, "first");
  EXPECT_EQ(testsupport::ReadFile(path), "first");
  os::WriteFileAtomically(path, std::string("sec\0ond", 7));
  EXPECT_EQ(testsupport::ReadFile(path), std::string("sec\0ond", 7));
  os::WriteFileAtomically(path, "");
  EXPECT_EQ(testsupport::ReadFile(path), "");
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "Quillock.ini");
}

// Temporary files left by a run that was killed never block a write: each name taken is skipped.
TEST(WriteFileAtomically, LeftoverTemporaryFilesAreSkipped) {
  TempFolder dir;
  const std::string path = dir.Path() + "Quillock.ini";
  testsupport::WriteFile(path, "old");
#ifdef _WIN32
  const auto pid = static_cast<unsigned long>(GetCurrentProcessId());
#else
  const auto pid = static_cast<unsigned long>(::getpid());
#endif
  // Names this process tries first (its counter starts at 0 and has not gone far in this run).
  constexpr int kLeftovers = 100;
  for (int n = 0; n < kLeftovers; ++n)
    testsupport::WriteFile(path + ".tmp-" + std::to_string(pid) + "-" + std::to_string(n), "left");
  os::WriteFileAtomically(path, "new");
  EXPECT_EQ(testsupport::ReadFile(path), "new");
  EXPECT_EQ(testsupport::ReadFile(path + ".tmp-" + std::to_string(pid) + "-0"), "left");
}

TEST(WriteFileAtomically, MissingFolderIsNotFoundNamingTheFile) {
  TempFolder dir;
  const std::string path = dir.Path() + "NOFOLDER\\Quillock.ini";
  const FileError e = Failure([&] { os::WriteFileAtomically(path, "x"); });
  EXPECT_EQ(e.kind(), FileError::Kind::NotFound) << e.what();
  EXPECT_EQ(e.path(), path);
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "");
}

// ---- Every fault point of the settings rewrite ----

// The file that a failed rewrite's error says holds the new content, as the error names it (on
// Windows, where the old file may be gone and the new one could not take its place); empty when
// it names none.
std::string FileKeptByTheError(const std::string& message) {
  const std::string said = "the new content is in \"";
  const std::size_t from = message.find(said);
  if (from == std::string::npos) return {};
  const std::size_t start = from + said.size(), end = message.find('"', start);
  if (end == std::string::npos) return {};
  const std::string kept = message.substr(start, end - start);
  return kept.substr(kept.find_last_of("\\/") + 1);
}

// Whether text is the whole of one of the two texts; where not, how it differs from the first.
::testing::AssertionResult OneWholeText(const std::string& text, const std::string& oneText,
                                        const std::string& otherText) {
  if (text == oneText || text == otherText) return ::testing::AssertionSuccess();
  return testsupport::SameBytes(oneText, text) << " (nor is it the other text)";
}

// Whether a file of the complete naming ("Quillock.ini.new-<pid>-<n>") in folder holds text.
bool ACompleteFileHolds(const std::string& folder, const std::string& text) {
  std::istringstream names(testsupport::ListFolder(folder));
  for (std::string name; names >> name;)
    if (name.starts_with("Quillock.ini.new-") && testsupport::ReadFile(folder + name) == text)
      return true;
  return false;
}

// A rewrite whose hooked calls fail one after the other (tests/common/FaultPoints.h), each alone
// or with every later one: over an existing file and over none; on Windows also with the codes
// that a refused ReplaceFileW gives ("access denied", ERROR_UNABLE_TO_MOVE_REPLACEMENT), after
// which a rename still puts the new text in place. After each run: an error names the path, the
// path holds the whole old text or the whole new one (or nothing, where there was nothing or where
// the error says that another file holds the new text, whole), and what the run left beside it is
// nothing that the next start takes wrongly: its read gives the old or the new text, and the
// rewrite after that leaves the settings file alone in its folder. When the move into place is
// asked, the new text lies beside the file whole under its complete name, so that whatever a
// power cut keeps of the move, the read finds it under one of the two.
struct RewriteFaultCase {
  const char* label;
  bool existing;  // an old file stands at the path
  long code;      // the system code of every failed call (os::SetFaultCode); 0: the hook's own
};

void PrintTo(const RewriteFaultCase& c, std::ostream* out) { *out << c.label; }

class EveryFaultOfARewrite : public ::testing::TestWithParam<RewriteFaultCase> {
 protected:
  ~EveryFaultOfARewrite() override { os::SetFaultCode(0); }
};

TEST_P(EveryFaultOfARewrite, LeavesAWholeTextAndNothingTheNextStartTakesWrongly) {
  const RewriteFaultCase& c = GetParam();
  // A zero byte and UTF-8, which must come back byte for byte.
  const std::string oldText("[Quillbox]\r\nBaseDir=C:\\\xE3\x83\x87\r\n\0", 30);
  const std::string newText = "[Quillbox]\r\nBaseDir=D:\\new\r\n";
  TempFolder dir;
  const std::string folder = dir.Path() + "app\\";
  const std::string path = folder + "Quillock.ini";
  testsupport::TestClock clock;  // the waits after a refusal do not sleep
  os::SetFaultCode(c.code);
#ifdef _WIN32
  const bool refusedReplace =
      c.existing && (c.code == ERROR_ACCESS_DENIED || c.code == ERROR_UNABLE_TO_MOVE_REPLACEMENT);
#else
  const bool refusedReplace = false;
#endif
  for (const testsupport::Lasting lasting : testsupport::kEveryLasting) {
    SCOPED_TRACE(testsupport::Describe(lasting));
    std::optional<bool> completeAtMove;  // at the first ask about the move of the run
    const auto check = [&](const testsupport::FaultRun& run) {
      EXPECT_NE(completeAtMove, false) << "the move was asked before the new file was complete";
      std::string kept;
      if (run.error) {
        const std::string what = run.error->what();
        EXPECT_EQ(run.error->path(), path);
        EXPECT_NE(what.find("\"" + path + "\""), std::string::npos) << what;
        if (c.code != 0) {
          EXPECT_EQ(run.error->code(), c.code) << what;
        } else {
          EXPECT_EQ(run.error->kind(), FileError::Kind::Other) << what;
        }
        kept = FileKeptByTheError(what);
      }
      if (refusedReplace && lasting == testsupport::Lasting::OneCall &&
          run.call.operation == os::FileOperation::Replace) {
        EXPECT_FALSE(run.error.has_value())
            << "a refused replace is followed by a rename: " << run.error->what();
      }
      const bool there = testsupport::Exists(path);
      if (there) {
        EXPECT_TRUE(
            OneWholeText(testsupport::ReadFile(path), c.existing ? oldText : newText, newText));
      } else {
        EXPECT_TRUE(run.error.has_value()) << "completed without a file at the path";
        EXPECT_TRUE(!c.existing || !kept.empty()) << "the old file is gone, and no error says "
                                                     "where the new text is";
      }
      if (!run.error && there) {
        EXPECT_TRUE(testsupport::SameBytes(newText, testsupport::ReadFile(path)));
      }
      // Beside it: nothing, or the file that the error named, holding the new text whole.
      std::string listing = there ? "Quillock.ini" : "";
      if (!kept.empty()) {
        listing += (there ? " " : "") + kept;
        EXPECT_TRUE(testsupport::SameBytes(newText, testsupport::ReadFile(folder + kept)));
        // Its writer is this process, which runs on: the next start, a minute or more later,
        // finds it abandoned.
        testsupport::SetWriteTime(folder + kept, {2024, 3, 9, 7, 5});
      }
      EXPECT_EQ(testsupport::ListFolder(folder), listing);
      // The next start: its read, then its first rewrite.
      std::string text;
      bool read = false;
      try {
        read = os::ReadWholeFile(path, text, 1 << 20);
      } catch (const FileError& e) {
        ADD_FAILURE() << "the next read failed: " << e.what();
      }
      if (c.existing || there || !kept.empty()) {
        EXPECT_TRUE(read) << "nothing to read at the next start";
        EXPECT_TRUE(OneWholeText(text, c.existing ? oldText : newText, newText));
        if (!there) {
          EXPECT_TRUE(testsupport::SameBytes(newText, text)) << "the kept file put back";
        }
      } else {
        EXPECT_FALSE(read) << "a file at the path after a rewrite that wrote none: " << text;
      }
      os::WriteFileAtomically(path, "after");
      EXPECT_EQ(testsupport::ListFolder(folder), "Quillock.ini");
    };
    const std::vector<testsupport::HookedCall> calls = testsupport::ForEveryFaultPoint(
        {lasting,
         [&] {
           testsupport::RemoveTree(folder);
           testsupport::MakeFolder(folder);
           if (c.existing) testsupport::WriteFile(path, oldText);
           completeAtMove.reset();
         },
         [&] { os::WriteFileAtomically(path, newText); }, check,
         [&](os::FileOperation operation, const std::string&) {
           if (operation == os::FileOperation::Replace && !completeAtMove)
             completeAtMove = ACompleteFileHolds(folder, newText);
           return false;
         }});
    EXPECT_FALSE(calls.empty()) << "a rewrite that asks the fault hook nothing";
    EXPECT_EQ(completeAtMove, true) << "the move was asked before the new file was complete";
    EXPECT_TRUE(testsupport::SameBytes(newText, testsupport::ReadFile(path)));
    EXPECT_EQ(testsupport::ListFolder(folder), "Quillock.ini");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EveryFaultOfARewrite,
    ::testing::Values(RewriteFaultCase{"over_an_existing_file", true, 0},
                      RewriteFaultCase{"a_new_file", false, 0}
#ifdef _WIN32
                      ,
                      RewriteFaultCase{"over_an_existing_file_access_denied", true,
                                       ERROR_ACCESS_DENIED},
                      RewriteFaultCase{"a_new_file_access_denied", false, ERROR_ACCESS_DENIED},
                      RewriteFaultCase{"over_an_existing_file_unable_to_move_replacement", true,
                                       ERROR_UNABLE_TO_MOVE_REPLACEMENT},
                      RewriteFaultCase{"a_new_file_unable_to_move_replacement", false,
                                       ERROR_UNABLE_TO_MOVE_REPLACEMENT}
#endif
                      ),
    [](const ::testing::TestParamInfo<RewriteFaultCase>& p) { return std::string(p.param.label); });

// The fault hook cannot tell a flush step that asks it from one that also asks the system: the
// count of the system's own flush calls can. The new file is flushed before it is moved into
// place, and on POSIX the folder too (the complete name durable), and once more after the move.
// It shows what the program asks of the system and in which order, not what a disk keeps after a
// power cut; on Windows the renames are written through by a flag of the call, which it does not
// see (os/RewriteStepsWin32.cpp, FlushFolder).
TEST_F(WriteFault, TheNewFileAndItsFolderAreFlushedBeforeTheMove) {
  TempFolder dir;
  const std::string path = dir.Path() + "Quillock.ini";
  testsupport::WriteFile(path, "old");
  std::optional<os::SystemFlushes> atMove;
  os::SetFaultHook([&](os::FileOperation operation, const std::string&) {
    if (operation == os::FileOperation::Replace && !atMove) atMove = os::SystemFlushesSoFar();
    return false;
  });
  const os::SystemFlushes before = os::SystemFlushesSoFar();
  os::WriteFileAtomically(path, "new");
  const os::SystemFlushes after = os::SystemFlushesSoFar();
  ASSERT_TRUE(atMove.has_value());
  EXPECT_EQ(atMove->files - before.files, 1u);
  EXPECT_EQ(after.files - before.files, 1u);
#ifdef _WIN32
  EXPECT_EQ(after.folders - before.folders, 0u) << "Windows has no folder flush";
#else
  EXPECT_EQ(atMove->folders - before.folders, 1u);
  EXPECT_EQ(after.folders - before.folders, 2u);
#endif
  EXPECT_EQ(testsupport::ReadFile(path), "new");
}

#ifndef _WIN32
TEST(WriteFileAtomically, KeepsThePermissionBitsOfTheOldFile) {
  TempFolder dir;
  const std::string path = dir.Path() + "Quillock.ini";
  testsupport::WriteFile(path, "old");
  // Bits that a umask of 022 or 002 would take away from a new file.
  ASSERT_EQ(::chmod(testsupport::Native(path).c_str(), 0606), 0);
  os::WriteFileAtomically(path, "new");
  struct stat st {};
  ASSERT_EQ(::stat(testsupport::Native(path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0606u);
}

// The settings file may be a link to a file elsewhere (a synchronised folder, a dotfiles
// repository): the link stays, the file it names gets the new text, the temporary file is
// written beside that file.
TEST(WriteFileAtomically, ASymbolicLinkStaysALinkAndItsTargetGetsTheNewText) {
  TempFolder dir;
  testsupport::MakeFolder(dir.Path() + "real");
  const std::string target = dir.Path() + "real\\Quillock.ini";
  const std::string link = dir.Path() + "Quillock.ini";
  testsupport::WriteFile(target, "old");
  ASSERT_EQ(::symlink("real/Quillock.ini", testsupport::Native(link).c_str()), 0);
  os::WriteFileAtomically(link, "new");
  struct stat st {};
  ASSERT_EQ(::lstat(testsupport::Native(link).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(testsupport::ReadFile(target), "new");
  EXPECT_EQ(testsupport::ListFolder(dir.Path() + "real"), "Quillock.ini");
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "Quillock.ini real");
}

TEST(WriteFileAtomically, ADanglingLinkIsAnErrorNamingItAndStaysALink) {
  TempFolder dir;
  const std::string link = dir.Path() + "Quillock.ini";
  ASSERT_EQ(::symlink("gone/Quillock.ini", testsupport::Native(link).c_str()), 0);
  const FileError e = Failure([&] { os::WriteFileAtomically(link, "new"); });
  EXPECT_EQ(e.kind(), FileError::Kind::NotFound) << e.what();
  EXPECT_EQ(e.path(), link);
  EXPECT_NE(std::string(e.what()).find("\"" + link + "\": it is a link"), std::string::npos)
      << e.what();
  struct stat st {};
  ASSERT_EQ(::lstat(testsupport::Native(link).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "Quillock.ini");
}

// A rename gives the path a new file, so the other names of a hard-linked file cannot follow;
// what a rewrite promises there is that every name holds a whole text.
TEST(WriteFileAtomically, AHardLinkedFileIsSplitWithAWholeTextUnderEachName) {
  TempFolder dir;
  const std::string path = dir.Path() + "Quillock.ini";
  testsupport::WriteFile(path, "old");
  ASSERT_EQ(::link(testsupport::Native(path).c_str(),
                   testsupport::Native(dir.Path() + "other.ini").c_str()),
            0);
  os::WriteFileAtomically(path, "new");
  EXPECT_EQ(testsupport::ReadFile(path), "new");
  EXPECT_EQ(testsupport::ReadFile(dir.Path() + "other.ini"), "old");
}
#endif

// Windows compares file names without letter case, POSIX with it.
#ifdef _WIN32
constexpr bool kNamesIgnoreCase = true;
#else
constexpr bool kNamesIgnoreCase = false;
#endif

// Each rewrite killed before its move leaves a temporary file as large as the settings. The next
// rewrite removes those whose writer is gone or that nobody has written to for a minute; a
// writer at work keeps its own, and files of other naming are no business of the rewrite. A
// complete new file (".new-") is never removed while the settings file is missing: it may be
// the only copy.
struct LeftoverCase {
  const char* label;
  std::string name;  // beside Quillock.ini; <live>, <child> and <gone> stand for a process id
  bool old;          // last written long ago
  bool removed;
  bool settingsThere = true;
};

void PrintTo(const LeftoverCase& c, std::ostream* out) { *out << c.label; }

class LeftoverTemporaryFiles : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(LeftoverTemporaryFiles, OfDeadWritersAreRemovedAndOfLiveOnesKept) {
  const LeftoverCase& c = GetParam();
  TempFolder dir;
  const std::string path = dir.Path() + "Quillock.ini";
  if (c.settingsThere) testsupport::WriteFile(path, "old");
  const auto live = std::to_string(ThisProcessId());
  // Another copy of the program, still running.
  Child other("wait");
  ASSERT_TRUE(other.Started());
  const std::string gone = "999999996";  // beyond any process id the system hands out
  std::string name = c.name;
  for (const auto& [token, pid] :
       {std::pair<std::string, std::string>{"<live>", live},
        std::pair<std::string, std::string>{"<child>", std::to_string(other.Id())},
        std::pair<std::string, std::string>{"<gone>", gone}})
    if (const auto at = name.find(token); at != std::string::npos)
      name.replace(at, token.size(), pid);
  testsupport::WriteFile(dir.Path() + name, "left");
  if (c.old) testsupport::SetWriteTime(dir.Path() + name, {2024, 3, 9, 7, 5});
  os::WriteFileAtomically(path, "new");
  EXPECT_EQ(testsupport::ReadFile(path), "new");
  EXPECT_EQ(testsupport::Exists(dir.Path() + name), !c.removed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LeftoverTemporaryFiles,
    ::testing::Values(
        LeftoverCase{"writer_gone", "Quillock.ini.tmp-<gone>-3", false, true},
        LeftoverCase{"writer_gone_long_ago", "Quillock.ini.tmp-<gone>-0", true, true},
        LeftoverCase{"writer_running", "Quillock.ini.tmp-<live>-999", false, false},
        LeftoverCase{"another_copy_running", "Quillock.ini.tmp-<child>-0", false, false},
        LeftoverCase{"complete_writer_gone", "Quillock.ini.new-<gone>-3", false, true},
        LeftoverCase{"complete_another_copy_running", "Quillock.ini.new-<child>-0", false, false},
        // The settings file is missing: a complete one may be its only copy, the others not.
        LeftoverCase{"complete_only_copy", "Quillock.ini.new-<gone>-3", false, false, false},
        LeftoverCase{"complete_only_copy_long_ago", "Quillock.ini.new-<gone>-3", true, false,
                     false},
        LeftoverCase{"incomplete_settings_missing", "Quillock.ini.tmp-<gone>-3", false, true,
                     false},
        // The id may be another program's by now.
        LeftoverCase{"untouched_for_a_minute", "Quillock.ini.tmp-<live>-998", true, true},
        LeftoverCase{"another_file_s", "Other.ini.tmp-<gone>-0", true, false},
        LeftoverCase{"not_of_this_naming", "Quillock.ini.tmp-<gone>-0.bak", true, false},
        LeftoverCase{"no_counter", "Quillock.ini.tmp-<gone>", true, false},
        // Another file where the system tells names apart by letter case (POSIX).
        LeftoverCase{"another_letter_case", "QUILLOCK.INI.tmp-<gone>-0", true, kNamesIgnoreCase}),
    [](const ::testing::TestParamInfo<LeftoverCase>& p) { return std::string(p.param.label); });

// ---- The settings file missing after a kill, and put back at the next read ----

// Which file beside a missing settings file a read puts back: the complete one of a gone writer
// that was written last, whatever the names say; never one still being written, nor another
// file's; one whose name differs from the settings file's in letter case only where the system
// compares names so (Windows, not POSIX); never the file of a writer still at work (it moves it
// into place itself): when that writer is still at work after the wait, the read is an error
// naming its file, so that no later save can write settings without its text; unless nothing has
// written to it for a minute (its id may be another program's by now); never a name with a number
// beyond 32 bits, which is not of the naming, and which is no error either. What the read leaves
// goes at the next rewrite, but files of other names, a writer's at work, and complete ones while
// the settings file is still missing.
struct PutBackCase {
  const char* label;
  struct Left {
    const char* name;  // beside Quillock.ini; <child> and <gone> stand for a process id
    const char* text;
    bool old;           // last written long ago
    bool kept = false;  // by the next rewrite, unless the read took it
  };
  std::vector<Left> left;
  std::optional<std::string> read;  // the text that the read gives; nullopt: missing or an error
  int errorNames = -1;              // the index of the file that the read's error names
};

void PrintTo(const PutBackCase& c, std::ostream* out) { *out << c.label; }

class PutBack : public ::testing::TestWithParam<PutBackCase> {};

TEST_P(PutBack, TakesTheLastWrittenCompleteFileOfAGoneWriter) {
  const PutBackCase& c = GetParam();
  TempFolder dir;
  testsupport::TestClock clock;  // the wait for a writer at work does not sleep
  const std::string path = dir.Path() + "Quillock.ini";
  std::optional<Child> atWork;
  std::vector<std::string> names;
  for (const PutBackCase::Left& left : c.left) {
    std::string name = left.name;
    if (const auto at = name.find("<child>"); at != std::string::npos) {
      if (!atWork) atWork.emplace("wait");
      ASSERT_TRUE(atWork->Started());
      name.replace(at, 7, std::to_string(atWork->Id()));
    }
    if (const auto at = name.find("<gone>"); at != std::string::npos)
      name.replace(at, 6, "999999996");  // beyond any process id the system hands out
    testsupport::WriteFile(dir.Path() + name, left.text);
    if (left.old) testsupport::SetWriteTime(dir.Path() + name, {2024, 3, 9, 7, 5});
    names.push_back(name);
  }
  std::string contents = "unchanged";
  try {
    EXPECT_EQ(os::ReadWholeFile(path, contents, 1024), c.read.has_value());
    EXPECT_LT(c.errorNames, 0) << "read without the error";
  } catch (const FileError& e) {
    if (c.errorNames < 0) {
      ADD_FAILURE() << e.what();
    } else {
      EXPECT_EQ(e.path(), path);
      const std::string named =
          "\"" + dir.Path() + names[static_cast<std::size_t>(c.errorNames)] + "\"";
      EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(contents, c.read.value_or("unchanged"));
  ASSERT_EQ(testsupport::Exists(path), c.read.has_value());
  if (c.read) {
    EXPECT_EQ(testsupport::ReadFile(path), *c.read);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(testsupport::Exists(dir.Path() + names[i]), c.left[i].text != c.read);
  }
  os::WriteFileAtomically(path, "next");
  EXPECT_EQ(testsupport::ReadFile(path), "next");
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i] + ", after the next rewrite");
    EXPECT_EQ(testsupport::Exists(dir.Path() + names[i]),
              c.left[i].kept && c.left[i].text != c.read);
  }
}

constexpr const char* kOtherCaseRead = kNamesIgnoreCase ? "upper" : nullptr;

INSTANTIATE_TEST_SUITE_P(
    Table, PutBack,
    ::testing::Values(
        PutBackCase{"names_sorted_against_their_times",
                    {{"Quillock.ini.new-<gone>-2", "older", true},
                     {"Quillock.ini.new-<gone>-1", "newest", false}},
                    "newest"},
        PutBackCase{"the_newest_complete_one_beside_one_being_written",
                    {{"Quillock.ini.new-<gone>-1", "older", true},
                     {"Quillock.ini.new-<gone>-2", "newest", false},
                     {"Quillock.ini.tmp-<gone>-3", "half", false}},
                    "newest"},
        PutBackCase{"only_one_being_written_and_another_file_s",
                    {{"Quillock.ini.tmp-<gone>-0", "half", false},
                     {"Other.ini.new-<gone>-0", "another file's", false, true}},
                    std::nullopt},
        PutBackCase{"another_letter_case",
                    {{"QUILLOCK.INI.new-<gone>-0", "upper", false, true}},
                    kOtherCaseRead ? std::optional<std::string>(kOtherCaseRead) : std::nullopt},
        PutBackCase{"writer_at_work",
                    {{"Quillock.ini.new-<child>-0", "at work", false, true}},
                    std::nullopt,
                    0},
        PutBackCase{"writer_at_work_beside_a_gone_one",
                    {{"Quillock.ini.new-<gone>-0", "gone", true, true},
                     {"Quillock.ini.new-<child>-1", "at work", false, true}},
                    std::nullopt,
                    1},
        PutBackCase{
            "untouched_for_a_minute", {{"Quillock.ini.new-<child>-0", "stale", true}}, "stale"},
        PutBackCase{"writer_beyond_32_bits",
                    {{"Quillock.ini.new-4294967296-0", "big", true, true}},
                    std::nullopt},
        PutBackCase{"counter_beyond_32_bits",
                    {{"Quillock.ini.new-<gone>-4294967296", "big", true, true}},
                    std::nullopt}),
    [](const ::testing::TestParamInfo<PutBackCase>& p) { return std::string(p.param.label); });

// Two copies of the program started at once after a kill both find the settings file missing and
// the same complete file beside it; each stops a moment before its move, so that both have chosen
// before either moves. One puts the file back, the other reads what the first put back.
TEST(ReadWholeFile, TwoCopiesReadingAMissingFileAtOnceBothGetIt) {
  TempFolder dir;
  const std::string path = dir.Path() + "Quillock.ini";
  testsupport::WriteFile(path + ".new-999999996-0", kNewText);
  Child first("read " + path), second("read " + path);
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(second.Started());
  testsupport::WriteFile(dir.Path() + "go", "");
  const int ends[] = {first.Wait(), second.Wait()};
  for (const int end : ends)
    EXPECT_EQ(end, kReadNewText) << "missing: " << kReadMissing << ", failed: " << kReadFailed;
  EXPECT_EQ(testsupport::ReadFile(path), kNewText);
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "Quillock.ini go");
}

// A read that puts a rewrite's complete file back, with its hooked calls failing one after the
// other, each alone or with every later one: where it fails, the error names both files and
// nothing is removed, and the next read puts the file back.
TEST(ReadWholeFile, APutBackThatFailsAtAnyPointIsAnErrorNamingBothFilesAndRemovesNothing) {
  TempFolder dir;
  const std::string folder = dir.Path() + "app\\";
  const std::string path = folder + "Quillock.ini";
  const std::string leftover = "Quillock.ini.new-999999996-0";
  testsupport::TestClock clock;  // the waits after a refusal do not sleep
  for (const testsupport::Lasting lasting : testsupport::kEveryLasting) {
    SCOPED_TRACE(testsupport::Describe(lasting));
    std::string contents;
    bool read = false;
    const auto check = [&](const testsupport::FaultRun& run) {
      if (run.error) {
        const std::string what = run.error->what();
        EXPECT_EQ(run.error->path(), path);
        EXPECT_NE(what.find("\"" + path + "\""), std::string::npos) << what;
        EXPECT_NE(what.find("\"" + folder + leftover + "\""), std::string::npos) << what;
        EXPECT_EQ(contents, "unchanged");
        EXPECT_EQ(testsupport::ListFolder(folder), leftover);
        EXPECT_TRUE(testsupport::SameBytes(kNewText, testsupport::ReadFile(folder + leftover)));
        std::string text;
        EXPECT_TRUE(os::ReadWholeFile(path, text, 1024)) << "the next read put nothing back";
        EXPECT_EQ(text, kNewText);
      } else {
        EXPECT_TRUE(read);
        EXPECT_EQ(contents, kNewText);
      }
      EXPECT_EQ(testsupport::ListFolder(folder), "Quillock.ini");
      EXPECT_EQ(testsupport::ReadFile(path), kNewText);
    };
    const std::vector<testsupport::HookedCall> calls = testsupport::ForEveryFaultPoint(
        {lasting,
         [&] {
           testsupport::RemoveTree(folder);
           testsupport::MakeFolder(folder);
           testsupport::WriteFile(folder + leftover, kNewText);
           contents = "unchanged";
           read = false;
         },
         [&] { read = os::ReadWholeFile(path, contents, 1024); }, check, nullptr});
    EXPECT_FALSE(calls.empty()) << "a put-back that asks the fault hook nothing";
    EXPECT_TRUE(read);
    EXPECT_EQ(contents, kNewText);
    EXPECT_EQ(testsupport::ListFolder(folder), "Quillock.ini");
  }
}

// A rewrite killed at the start of each of its steps in turn (see RunChild) leaves, after the
// next read, the whole old text or the whole new one at the path, and the rewrite after that
// leaves nothing beside it. Beside a holder that shares everything, Wine's rename cannot replace
// the held file, and the rewrite sets the old file aside before it moves the new one in: the
// kill between those moves leaves the path empty until the read puts the new file back. A step
// is a run of asks about one operation, so that the attempts of one wait, as many as the holder
// takes to be waited out, are one kill, not one for each attempt.
struct KillCase {
  const char* label;
  bool holder;  // another program holds the file open, sharing read, write and delete
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.label; }

class RewriteKilledAtEachStep : public ::testing::TestWithParam<KillCase> {};

TEST_P(RewriteKilledAtEachStep, LeavesTheWholeOldOrTheWholeNewTextAfterTheNextRead) {
  const KillCase& c = GetParam();
#ifndef _WIN32
  if (c.holder) GTEST_SKIP() << "POSIX has no share modes: a holder changes nothing here";
#endif
  const std::string oldText = "[Quillbox]\r\nBaseDir=old\r\n";
  int kills = 0, putBack = 0;  // kills, and those that left the path empty
  for (int step = 1;; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    TempFolder dir;
    const std::string path = dir.Path() + "Quillock.ini";
    testsupport::WriteFile(path, oldText);
    int ended = -1;
    {
#ifdef _WIN32
      os::win32::UniqueFileHandle held;
      if (c.holder) {
        held.Reset(CreateFileW(os::win32::Wide(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held.Valid()) << GetLastError();
      }
#endif
      Child child("rewrite " + std::to_string(step) + " " + path);
      ASSERT_TRUE(child.Started());
      ended = child.Wait();
    }
    ASSERT_TRUE(ended == 0 || ended == kKilledExitCode) << ended;
    if (ended == 0) {
      EXPECT_EQ(testsupport::ReadFile(path), kNewText) << "the rewrite ran to its end";
      break;
    }
    ++kills;
    const bool empty = !testsupport::Exists(path);
    if (empty) ++putBack;
    std::string text;
    ASSERT_TRUE(os::ReadWholeFile(path, text, 1024)) << "nothing at the path after the read";
    EXPECT_TRUE(OneWholeText(text, oldText, kNewText));
    if (empty) {
      EXPECT_EQ(text, kNewText) << "the path was empty: only the new text can be put back";
    }
    os::WriteFileAtomically(path, "after");
    EXPECT_EQ(testsupport::ListFolder(dir.Path()), "Quillock.ini");
    ASSERT_LT(step, 20) << "the rewrite never ran to its end";
  }
  // What the rows are for: beside a holder under Wine some kill left the path empty and the read
  // put the new file back; alone, none did.
  EXPECT_GT(kills, 0) << "no rewrite was killed";
#ifdef _WIN32
  if (c.holder && os::win32::RunningUnderWine()) {
    EXPECT_GT(putBack, 0) << "no kill between setting the old file aside and the move";
  }
#endif
  if (!c.holder) {
    EXPECT_EQ(putBack, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RewriteKilledAtEachStep,
                         ::testing::Values(KillCase{"alone", false},
                                           KillCase{"beside_a_holder_sharing_all", true}),
                         [](const ::testing::TestParamInfo<KillCase>& p) {
                           return std::string(p.param.label);
                         });

TEST(LongPaths, WorkBeyondTheClassicLimit) {
  TempFolder dir;
  std::string folder = dir.Path();
  while (folder.size() < 300) folder += std::string(40, 'q') + "\\";
  testsupport::MakeFolder(folder);
  const std::string path = folder + "BUSYO.BIN";
  ASSERT_GT(path.size(), 300u);
  os::WriteFileAtomically(path, "0123456789");
  EXPECT_TRUE(os::FileExists(path));
  EXPECT_TRUE(os::LastWriteTime(path).has_value());
  std::string contents;
  ASSERT_TRUE(os::ReadWholeFile(path, contents, 1 << 20));
  EXPECT_EQ(contents, "0123456789");
  os::File f = os::File::OpenExistingReadWrite(path);
  EXPECT_EQ(f.Size(), 10u);
}

// ---- Permission refusals (meaningful only where permissions bind the user) ----

class OsAsUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::RunningUnprivileged()) GTEST_SKIP() << testsupport::kPermissionsDoNotBind;
  }
};

TEST_F(OsAsUser, ReadOnlyFileIsRefusedAndKept) {
  TempFolder dir;
  const std::string path = dir.Path() + "BUSYO.BIN";
  testsupport::WriteFile(path, "old content");
  testsupport::SetReadOnly(path, true);

  const FileError open = Failure([&] { os::File::OpenExistingReadWrite(path); });
  EXPECT_EQ(open.kind(), FileError::Kind::AccessDenied) << open.what();

  const FileError replace = Failure([&] { os::WriteFileAtomically(path, "new content"); });
  EXPECT_EQ(replace.kind(), FileError::Kind::AccessDenied) << replace.what();
  EXPECT_EQ(replace.path(), path);
  EXPECT_EQ(testsupport::ReadFile(path), "old content");
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "BUSYO.BIN");
}

TEST_F(OsAsUser, UnwritableFolderIsRefusedWithNoTemporaryFileLeft) {
#ifdef _WIN32
  GTEST_SKIP() << "the read-only attribute of a Windows folder does not stop creating files in "
                  "it; the Linux run covers this test";
#else
  TempFolder dir;
  const std::string folder = dir.Path() + "app\\";
  testsupport::MakeFolder(folder);
  const std::string path = folder + "Quillock.ini";
  testsupport::WriteFile(path, "old content");
  testsupport::SetReadOnly(folder, true);

  const FileError e = Failure([&] { os::WriteFileAtomically(path, "new content"); });
  EXPECT_EQ(e.kind(), FileError::Kind::AccessDenied) << e.what();
  EXPECT_EQ(e.path(), path);
  testsupport::SetReadOnly(folder, false);
  EXPECT_EQ(testsupport::ReadFile(path), "old content");
  EXPECT_EQ(testsupport::ListFolder(folder), "Quillock.ini");
#endif
}

}  // namespace
