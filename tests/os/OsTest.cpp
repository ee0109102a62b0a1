// The OS layer: text conversion, file tests, exclusive record-file access and safe replacement.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <ostream>
#include <string>
#include <utility>

#include "os/Os.h"
#include "tests/common/TestSupport.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using os::FileError;
using testsupport::TempFolder;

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

TEST(LastWriteTime, GivesTheLocalTimeOfTheLastWrite) {
  TempFolder dir;
  const std::string path = dir.Path() + "SYSTEM.BIN";
  testsupport::WriteFile(path, "save");
  testsupport::SetLocalWriteTime(path, 2024, 3, 9, 7, 5, 42);
  const auto t = os::LastWriteTime(path);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->year, 2024);
  EXPECT_EQ(t->month, 3);
  EXPECT_EQ(t->day, 9);
  EXPECT_EQ(t->hour, 7);
  EXPECT_EQ(t->minute, 5);
  EXPECT_EQ(t->second, 42);
  EXPECT_EQ(t->dayOfWeek, 6);  // a Saturday
  EXPECT_FALSE(os::LastWriteTime(dir.Path() + "MISSING.BIN").has_value());
}

TEST(RegionalFormat, LongDateShowsTheYearAndDay) {
  os::LocalDateTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 9;
  t.dayOfWeek = 6;
  const std::string text = os::LongDateText(t);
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
  ~WriteFault() override { os::SetFaultHook(nullptr); }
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

// As a failing disk does, the write takes the start of the buffer and then fails.
TEST_F(WriteFault, FailsAWriteAsDiskFullAfterItsFirstFiveBytes) {
  TempFolder dir;
  const std::string path = dir.Path() + "BUSYO.BIN";
  testsupport::WriteFile(path, "0123456789");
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
  EXPECT_EQ(testsupport::ReadFile(path), "0abcde6789");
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

// Every step of a rewrite that can fail leaves the old file whole and no temporary file.
TEST_F(WriteFault, WriteFileAtomicallyKeepsTheOldFileOnEveryFailure) {
  TempFolder dir;
  const std::string path = dir.Path() + "Quillock.ini";
  testsupport::WriteFile(path, "old");
  for (const os::FileOperation operation :
       {os::FileOperation::Probe, os::FileOperation::Write, os::FileOperation::Flush,
        os::FileOperation::Close, os::FileOperation::Replace}) {
    FailOn(operation, path);
    const FileError e = Failure([&] { os::WriteFileAtomically(path, "new"); });
    EXPECT_EQ(e.path(), path);
    EXPECT_EQ(testsupport::ReadFile(path), "old");
    EXPECT_EQ(testsupport::ListFolder(dir.Path()), "Quillock.ini");
  }
}

TEST_F(WriteFault, WriteFileAtomicallyKeepsTheOldFileByteForByte) {
  TempFolder dir;
  const std::string path = dir.Path() + "Quillock.ini";
  const std::string old("[Quillbox]\r\nBaseDir=C:\\\xE3\x83\x87\r\n\0", 30);
  testsupport::WriteFile(path, old);
  os::SetFaultHook([&](os::FileOperation operation, const std::string& p) {
    return operation == os::FileOperation::Write && p == path;
  });
  const FileError e = Failure([&] { os::WriteFileAtomically(path, "new content"); });
  EXPECT_EQ(e.kind(), FileError::Kind::Other);
  EXPECT_EQ(e.path(), path);
  EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  EXPECT_EQ(testsupport::ReadFile(path), old);
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "Quillock.ini");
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

// Each rewrite killed before its move leaves a temporary file as large as the settings. The next
// rewrite removes those whose writer is gone or that nobody has written to for a minute; a
// writer at work keeps its own, and files of other naming are no business of the rewrite.
struct LeftoverCase {
  const char* label;
  std::string name;  // beside Quillock.ini; <live> and <gone> stand for a process id
  bool old;          // last written long ago
  bool removed;
};

void PrintTo(const LeftoverCase& c, std::ostream* out) { *out << c.label; }

class LeftoverTemporaryFiles : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(LeftoverTemporaryFiles, OfDeadWritersAreRemovedAndOfLiveOnesKept) {
  const LeftoverCase& c = GetParam();
  TempFolder dir;
  const std::string path = dir.Path() + "Quillock.ini";
  testsupport::WriteFile(path, "old");
#ifdef _WIN32
  const auto live = std::to_string(GetCurrentProcessId());
#else
  const auto live = std::to_string(::getpid());
#endif
  const std::string gone = "999999996";  // beyond any process id the system hands out
  std::string name = c.name;
  for (const auto& [token, pid] : {std::pair<std::string, std::string>{"<live>", live},
                                   std::pair<std::string, std::string>{"<gone>", gone}})
    if (const auto at = name.find(token); at != std::string::npos)
      name.replace(at, token.size(), pid);
  testsupport::WriteFile(dir.Path() + name, "left");
  if (c.old) testsupport::SetLocalWriteTime(dir.Path() + name, 2024, 3, 9, 7, 5);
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
        // The id may be another program's by now.
        LeftoverCase{"untouched_for_a_minute", "Quillock.ini.tmp-<live>-998", true, true},
        LeftoverCase{"another_file_s", "Other.ini.tmp-<gone>-0", true, false},
        LeftoverCase{"not_of_this_naming", "Quillock.ini.tmp-<gone>-0.bak", true, false},
        LeftoverCase{"no_counter", "Quillock.ini.tmp-<gone>", true, false}),
    [](const ::testing::TestParamInfo<LeftoverCase>& p) { return std::string(p.param.label); });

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
