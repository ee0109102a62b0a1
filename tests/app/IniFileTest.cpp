#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/IniFile.h"
#include "os/Os.h"
#include "tests/common/TestSupport.h"

namespace {

using namespace std::string_literals;
using app::IniFile;

constexpr std::int32_t kDefault = 42;

class IniFileTest : public ::testing::Test {
 protected:
  testsupport::TempFolder folder_;
  const std::string path_ = folder_.Path() + "Quillock.ini";
};

// Makes every write fail while it lives.
class FailingWrites {
 public:
  FailingWrites() {
    os::SetFaultHook([](os::FileOperation operation, const std::string&) {
      return operation == os::FileOperation::Write;
    });
  }
  ~FailingWrites() { os::SetFaultHook(nullptr); }
};

struct ReadCase {
  const char* what;
  std::string file;
  const char* section;
  const char* key;
  std::optional<std::string> text;     // nullopt: the default comes back
  std::optional<std::int32_t> number;  // nullopt: the default comes back
};

TEST_F(IniFileTest, ReadsValuesAndNumberForms) {
  const std::string head = "[Quillbox]\r\n";
  const ReadCase cases[] = {
      {"names in lower case", "[quillbox]\r\nbasedir=C:\\G\\\r\n", "Quillbox", "BaseDir", "C:\\G\\",
       std::nullopt},
      {"names in upper case", "[QUILLBOX]\r\nSCENARIO=2\r\n", "Quillbox", "Scenario", "2", 2},
      {"empty value", head + "BaseDir=\r\n", "Quillbox", "BaseDir", "", std::nullopt},
      {"missing key", head + "BaseDirX=1\r\n", "Quillbox", "BaseDir", std::nullopt, std::nullopt},
      {"missing section", "[Other]\r\nBaseDir=x\r\n", "Quillbox", "BaseDir", std::nullopt,
       std::nullopt},
      {"key before any header", "BaseDir=x\r\n[Quillbox]\r\n", "Quillbox", "BaseDir", std::nullopt,
       std::nullopt},
      {"first key counts", head + "Scenario=1\r\nscenario=2\r\n", "Quillbox", "Scenario", "1", 1},
      {"first section counts", head + "Scenario=1\r\n[quillbox]\r\nSaveData=5\r\n", "Quillbox",
       "SaveData", std::nullopt, std::nullopt},
      {"spaces around =", head + "Scenario = 3\r\n", "Quillbox", "Scenario", "3", 3},
      // The first "=" ends the key: a game folder may hold one in its name.
      {"= in the value", head + "BaseDir=C:\\a=b\\\r\n", "Quillbox", "BaseDir", "C:\\a=b\\",
       std::nullopt},
      {"tabs and spaces everywhere", " [ Quillbox ] \r\n\tScenario\t= \t 8 \t\r\n", "Quillbox",
       "Scenario", "8", 8},
      {"negative", head + "Scenario=-1\r\n", "Quillbox", "Scenario", "-1", -1},
      {"plus sign and leading zeros", head + "Scenario=+007\r\n", "Quillbox", "Scenario", "+007",
       7},
      {"trailing letter", head + "Scenario=3a\r\n", "Quillbox", "Scenario", "3a", std::nullopt},
      {"empty number", head + "Scenario=\r\n", "Quillbox", "Scenario", "", std::nullopt},
      {"above the range", head + "Scenario=2147483648\r\n", "Quillbox", "Scenario", "2147483648",
       std::nullopt},
      {"top of the range", head + "Scenario=2147483647\r\n", "Quillbox", "Scenario", "2147483647",
       std::numeric_limits<std::int32_t>::max()},
      {"bottom of the range", head + "Scenario=-2147483648\r\n", "Quillbox", "Scenario",
       "-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"below the range", head + "Scenario=-2147483649\r\n", "Quillbox", "Scenario", "-2147483649",
       std::nullopt},
      // Checked digit by digit: read whole first, 2^64 + 1 would wrap round to 1.
      {"beyond 64 bits", head + "Scenario=18446744073709551617\r\n", "Quillbox", "Scenario",
       "18446744073709551617", std::nullopt},
      {"decimal point", head + "Scenario=1.0\r\n", "Quillbox", "Scenario", "1.0", std::nullopt},
      {"space after the sign", head + "Scenario=- 3\r\n", "Quillbox", "Scenario", "- 3",
       std::nullopt},
      {"hexadecimal", head + "Scenario=$1F\r\n", "Quillbox", "Scenario", "$1F", 31},
      {"hexadecimal in lower case", head + "Scenario=$1f\r\n", "Quillbox", "Scenario", "$1f", 31},
      {"negative hexadecimal", head + "Scenario=-$1F\r\n", "Quillbox", "Scenario", "-$1F", -31},
      {"hexadecimal beyond the signed range", head + "Scenario=$FFFFFFFF\r\n", "Quillbox",
       "Scenario", "$FFFFFFFF", std::nullopt},
      {"smallest hexadecimal", head + "Scenario=-$80000000\r\n", "Quillbox", "Scenario",
       "-$80000000", std::numeric_limits<std::int32_t>::min()},
      {"dollar without digits", head + "Scenario=$\r\n", "Quillbox", "Scenario", "$", std::nullopt},
      {"C-style hexadecimal", head + "Scenario=0x1F\r\n", "Quillbox", "Scenario", "0x1F",
       std::nullopt},
      {"LF line ends", "[Quillbox]\nScenario=4\n", "Quillbox", "Scenario", "4", 4},
      {"lone CR line ends", "[Quillbox]\rScenario=5\rSaveData=6", "Quillbox", "SaveData", "6", 6},
      {"byte-order mark", "\xEF\xBB\xBF[Quillbox]\r\nScenario=6\r\n", "Quillbox", "Scenario", "6",
       6},
      {"zero byte in a value", head + "BaseDir=a\0b\r\n"s, "Quillbox", "BaseDir", "a\0b"s,
       std::nullopt},
      {"non-ASCII letters match exactly", "[É]\r\nk=1\r\n", "é", "k", std::nullopt, std::nullopt},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteFile(path_, c.file);
    IniFile ini(path_);
    EXPECT_EQ(ini.ReadText(c.section, c.key, "Error"), c.text.value_or("Error"));
    EXPECT_EQ(ini.ReadNumber(c.section, c.key, kDefault), c.number.value_or(kDefault));
  }
}

// A rewrite killed between its moves (beside a program that holds the file, under Wine) leaves
// no settings file, and its complete new file beside it: the next start reads that one, put in
// place. When it cannot be put there, the start reports it, nothing is removed and no write
// replaces what the start could not read.
TEST_F(IniFileTest, AMissingFileIsPutBackFromTheCompleteFileOfAKilledRewrite) {
  const std::string leftover = path_ + ".new-999999996-0";
  const std::string text = "[Quillbox]\r\nBaseDir=C:\\G\\\r\n";
  testsupport::WriteFile(leftover, text);
  {
    os::SetFaultHook([](os::FileOperation operation, const std::string&) {
      return operation == os::FileOperation::Replace;
    });
    IniFile refused(path_);
    os::SetFaultHook(nullptr);
    try {
      refused.ThrowIfUnreadable();
      ADD_FAILURE() << "a put-back that failed was not reported";
    } catch (const os::FileError& e) {
      EXPECT_NE(std::string(e.what()).find(leftover), std::string::npos) << e.what();
    }
    EXPECT_EQ(refused.ReadText("Quillbox", "BaseDir", "Error"), "Error");
    EXPECT_THROW(refused.WriteNumber("Quillbox", "Scenario", 1), os::FileError);
    EXPECT_EQ(testsupport::ReadFile(leftover), text);
    EXPECT_FALSE(testsupport::Exists(path_));
  }
  IniFile ini(path_);
  EXPECT_NO_THROW(ini.ThrowIfUnreadable());
  EXPECT_EQ(ini.ReadText("Quillbox", "BaseDir", "Error"), "C:\\G\\");
  EXPECT_EQ(testsupport::ListFolder(folder_.Path()), "Quillock.ini");
}

// Two copies started at once after such a kill: the other one puts the file back just before
// this one would. This one reads what the other put back, reports nothing and refuses no write.
TEST_F(IniFileTest, AFileThatAnotherCopyPutBackFirstIsRead) {
  const std::string leftover = path_ + ".new-999999996-0";
  testsupport::WriteFile(leftover, "[Quillbox]\r\nBaseDir=C:\\G\\\r\n");
  os::SetFaultHook([&](os::FileOperation operation, const std::string&) {
    if (operation == os::FileOperation::Replace && testsupport::Exists(leftover)) {
      testsupport::WriteFile(path_, testsupport::ReadFile(leftover));  // the other copy's move
      testsupport::RemoveFile(leftover);
    }
    return false;
  });
  IniFile ini(path_);
  os::SetFaultHook(nullptr);
  EXPECT_NO_THROW(ini.ThrowIfUnreadable());
  EXPECT_EQ(ini.ReadText("Quillbox", "BaseDir", "Error"), "C:\\G\\");
  EXPECT_NO_THROW(ini.WriteNumber("Quillbox", "Scenario", 1));
  EXPECT_EQ(testsupport::ReadFile(path_), "[Quillbox]\r\nBaseDir=C:\\G\\\r\nScenario=1\r\n");
  EXPECT_EQ(testsupport::ListFolder(folder_.Path()), "Quillock.ini");
}

TEST_F(IniFileTest, NoFileGivesDefaultsAndCreatesNothing) {
  IniFile ini(path_);
  EXPECT_NO_THROW(ini.ThrowIfUnreadable());
  EXPECT_EQ(ini.ReadText("Quillbox", "BaseDir", "Error"), "Error");
  EXPECT_EQ(ini.ReadNumber("Quillbox", "Scenario", 0), 0);
  EXPECT_EQ(testsupport::ListFolder(folder_.Path()), "");
}

TEST_F(IniFileTest, FolderChoiceOnNoFileWritesExactlyFourLines) {
  IniFile ini(path_);
  ini.WriteText("Quillbox", "BaseDir", "C:\\Games\\X\\");
  EXPECT_EQ(testsupport::ReadFile(path_), "[Quillbox]\r\nBaseDir=C:\\Games\\X\\\r\n");
  ini.WriteNumber("Quillbox", "Scenario", 0);
  ini.WriteNumber("Quillbox", "SaveData", 0);
  ini.Flush();
  EXPECT_EQ(testsupport::ReadFile(path_),
            "[Quillbox]\r\n"
            "BaseDir=C:\\Games\\X\\\r\n"
            "Scenario=0\r\n"
            "SaveData=0\r\n");
  EXPECT_EQ(testsupport::ListFolder(folder_.Path()), "Quillock.ini");
}

TEST_F(IniFileTest, CancelledFirstRunThenLaterFolderChoiceAppendsBaseDir) {
  {
    IniFile ini(path_);
    ini.WriteNumber("Quillbox", "Scenario", 0);
    ini.WriteNumber("Quillbox", "SaveData", -1);
    ini.Flush();
  }
  EXPECT_EQ(testsupport::ReadFile(path_), "[Quillbox]\r\nScenario=0\r\nSaveData=-1\r\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadText("Quillbox", "BaseDir", "Error"), "Error");
  EXPECT_EQ(ini.ReadNumber("Quillbox", "SaveData", 0), -1);
  ini.WriteText("Quillbox", "BaseDir", "D:\\G\\");
  EXPECT_EQ(testsupport::ReadFile(path_),
            "[Quillbox]\r\nScenario=0\r\nSaveData=-1\r\nBaseDir=D:\\G\\\r\n");
}

TEST_F(IniFileTest, RewriteKeepsEverythingElseInItsPlace) {
  testsupport::WriteFile(path_,
                         "; settings\n"
                         "orphan line\n"
                         "\n"
                         "[Other]\n"
                         "Key = kept as is \n"
                         "# comment\n"
                         "\n"
                         "[quillbox]\n"
                         "basedir = C:\\Old\\\n"
                         "; about the folder\n"
                         "garbage without equals\n"
                         "\n"
                         "\n"
                         "[Third]\r"
                         "x=\0y\r\n"s
                         "[unclosed\r\n");
  IniFile ini(path_);
  ini.WriteText("Quillbox", "BaseDir", "C:\\New\\");
  ini.WriteNumber("QUILLBOX", "Scenario", 3);
  ini.WriteText("Fourth", "K", "v");
  const std::string expected =
      "; settings\r\n"
      "orphan line\r\n"
      "\r\n"
      "[Other]\r\n"
      "Key = kept as is \r\n"
      "# comment\r\n"
      "\r\n"
      "[quillbox]\r\n"
      "basedir=C:\\New\\\r\n"
      "; about the folder\r\n"
      "garbage without equals\r\n"
      "Scenario=3\r\n"
      "\r\n"
      "\r\n"
      "[Third]\r\n"
      "x=\0y\r\n"s
      "[unclosed\r\n"
      "\r\n"
      "[Fourth]\r\n"
      "K=v\r\n";
  EXPECT_EQ(testsupport::ReadFile(path_), expected);
  IniFile reread(path_);
  EXPECT_EQ(reread.ReadText("Other", "Key", ""), "kept as is");
  EXPECT_EQ(reread.ReadText("Third", "x", ""), "\0y"s);
}

TEST_F(IniFileTest, ByteOrderMarkIsKeptButNeverAdded) {
  testsupport::WriteFile(path_, "\xEF\xBB\xBF[Quillbox]\nScenario=1\n");
  IniFile ini(path_);
  ini.WriteNumber("Quillbox", "Scenario", 2);
  EXPECT_EQ(testsupport::ReadFile(path_), "\xEF\xBB\xBF[Quillbox]\r\nScenario=2\r\n");
}

// A megabyte of lines the reader does not understand, one of them very long, comes back as it
// was, with only the line ends changed. (How fast large files load is a benchmark's figure.)
TEST_F(IniFileTest, LargeFileOfUnknownLinesSurvivesARewrite) {
  std::string before = "[Quillbox]\r\nScenario=1\r\n";
  std::string expected = "[Quillbox]\r\nScenario=5\r\n";
  for (int i = 0; i < 60000; ++i) {
    const std::string n = std::to_string(i);
    const std::string line = i % 3 == 0   ? "junk " + n
                             : i % 3 == 1 ? "[S" + n + "] tail"
                                          : "k=\0"s + n;
    before += line + (i % 2 == 0 ? "\n" : "\r");
    expected += line + "\r\n";
  }
  before += std::string(300000, 'x') + "\r\n";
  expected += std::string(300000, 'x') + "\r\n";
  testsupport::WriteFile(path_, before);
  IniFile ini(path_);
  ini.WriteNumber("Quillbox", "Scenario", 5);
  EXPECT_TRUE(testsupport::ReadFile(path_) == expected);
  EXPECT_EQ(ini.ReadText("S59998", "k", ""), "\0"s + "59999");
}

// The file is read once: what another program writes later is neither seen nor kept.
TEST_F(IniFileTest, ReadsComeFromTheCopyTakenAtCreation) {
  testsupport::WriteFile(path_, "[Quillbox]\r\nScenario=1\r\n");
  IniFile ini(path_);
  testsupport::WriteFile(path_, "[Quillbox]\r\nScenario=7\r\nSaveData=7\r\n");
  EXPECT_EQ(ini.ReadNumber("Quillbox", "Scenario", 0), 1);
  ini.WriteNumber("Quillbox", "SaveData", 2);
  EXPECT_EQ(ini.ReadNumber("Quillbox", "SaveData", 0), 2);
  EXPECT_EQ(testsupport::ReadFile(path_), "[Quillbox]\r\nScenario=1\r\nSaveData=2\r\n");
}

TEST_F(IniFileTest, FailedWriteLeavesOldFileAndKeepsValueForTheNextWrite) {
  const std::string old = "[Quillbox]\nBaseDir=C:\\Old\\\nScenario=4\n";
  testsupport::WriteFile(path_, old);
  IniFile ini(path_);
  {
    FailingWrites failing;
    EXPECT_THROW(ini.WriteText("Quillbox", "BaseDir", "C:\\New\\"), os::FileError);
    EXPECT_THROW(ini.Flush(), os::FileError);
  }
  EXPECT_EQ(testsupport::ReadFile(path_), old);
  EXPECT_EQ(testsupport::ListFolder(folder_.Path()), "Quillock.ini");
  EXPECT_EQ(ini.ReadText("Quillbox", "BaseDir", "Error"), "C:\\New\\");
  ini.WriteNumber("Quillbox", "Scenario", 0);
  EXPECT_EQ(testsupport::ReadFile(path_), "[Quillbox]\r\nBaseDir=C:\\New\\\r\nScenario=0\r\n");
}

TEST_F(IniFileTest, RefusesWhatCouldNotBeReadBackAndChangesNothing) {
  struct Bad {
    const char* section;
    const char* key;
    const char* value;
  };
  const Bad cases[] = {
      {"Quillbox", "BaseDir", "C:\\a\r\n[Quillbox]"},
      {"Quillbox", "BaseDir", "C:\\a\\ "},
      {"Quillbox", "Base=Dir", "x"},
      {"Quillbox", "", "x"},
      {"Quillbox", ";BaseDir", "x"},
      {"Quill]box", "BaseDir", "x"},
  };
  IniFile ini(path_);
  for (const Bad& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " / " + c.key + " / " + c.value);
    try {
      ini.WriteText(c.section, c.key, c.value);
      ADD_FAILURE() << "not refused";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(path_), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(testsupport::Exists(path_));
  ini.Flush();
  EXPECT_EQ(testsupport::ReadFile(path_), "");
}

// Edits where the file's shape makes the place of the new line less obvious.
TEST_F(IniFileTest, EditsLandWhereTheyBelong) {
  const struct {
    const char* what;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
  } cases[] = {
      {"key after a last line without line end", "[Q]\nA=1", "Q", "B", "2",
       "[Q]\r\nA=1\r\nB=2\r\n"},
      {"last line without line end replaced", "[Q]\nA=1", "q", "a", "3", "[Q]\r\nA=3\r\n"},
      {"key in a section of empty lines goes under its header", "[Q]\n\n \n[R]\nx=1\n", "Q", "K",
       "v", "[Q]\r\nK=v\r\n\r\n \r\n[R]\r\nx=1\r\n"},
      {"key after comments and garbage, before the empty lines", "[Q]\r\n;c\r\njunk\r\n\r\n[R]\r\n",
       "Q", "K", "v", "[Q]\r\n;c\r\njunk\r\nK=v\r\n\r\n[R]\r\n"},
      {"key after an empty line inside its section replaced, not added again",
       "[Q]\r\nA=1\r\n\r\nB=2\r\n", "Q", "B", "3", "[Q]\r\nA=1\r\n\r\nB=3\r\n"},
      {"key in the middle replaced, the lines around it kept", "[Q]\ra=1\rK=old\rb=2\r", "Q", "K",
       "new", "[Q]\r\na=1\r\nK=new\r\nb=2\r\n"},
      {"only the first section of a name takes the key", "[Q]\na=1\n[q]\nK=old\n", "Q", "K", "new",
       "[Q]\r\na=1\r\nK=new\r\n[q]\r\nK=old\r\n"},
      // A hand-edited file: reads take the first copy, so the write must change that one.
      {"a key twice in two letter cases: the first copy changes", "[Q]\nbasedir=A\nBaseDir=B\n",
       "Q", "BaseDir", "new", "[Q]\r\nbasedir=new\r\nBaseDir=B\r\n"},
      {"new section after a last line without line end", "[R]\nx=1", "Q", "K", "v",
       "[R]\r\nx=1\r\n\r\n[Q]\r\nK=v\r\n"},
      {"new section after an empty last line", "[R]\nx=1\n\n", "Q", "K", "v",
       "[R]\r\nx=1\r\n\r\n[Q]\r\nK=v\r\n"},
      {"new section after text without any header", "free text", "Q", "K", "v",
       "free text\r\n\r\n[Q]\r\nK=v\r\n"},
      {"new section in a file of only a byte-order mark", "\xEF\xBB\xBF", "Q", "K", "v",
       "\xEF\xBB\xBF[Q]\r\nK=v\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteFile(path_, c.before);
    IniFile ini(path_);
    ini.WriteText(c.section, c.key, c.value);
    EXPECT_EQ(testsupport::ReadFile(path_), c.after);
    EXPECT_EQ(ini.ReadText(c.section, c.key, "Error"), c.value);
    EXPECT_EQ(IniFile(path_).ReadText(c.section, c.key, "Error"), c.value);
  }
}

// Anything but a missing file makes the file unreadable. The object then answers with the
// defaults and refuses every write, so the file is never replaced by the few keys of one run.
TEST_F(IniFileTest, UnreadableFileGivesDefaultsAndRefusesEveryWrite) {
  const std::string large = "[Quillbox]\r\nBaseDir=C:\\Big\\\r\n" + std::string(16 << 20, '\n');
  const std::string text = "[Quillbox]\r\nBaseDir=C:\\G\\\r\nScenario=1\r\n";
  const struct {
    const char* what;
    bool folder;
    std::string contents;
    const char* cause;  // in the message, besides the path
  } cases[] = {
      {"a folder of that name", true, "", ""},
      {"a file larger than 16 MiB", false, large, "16 MiB"},
      // Saved as "Unicode": read as UTF-8 it would look empty and a rewrite would mangle it.
      {"UTF-16 little-endian text", false, testsupport::Utf16File(text, false), "UTF-16"},
      {"UTF-16 big-endian text", false, testsupport::Utf16File(text, true), "UTF-16"},
      {"only a UTF-16 byte-order mark", false, "\xFF\xFE", "UTF-16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder folder;
    const std::string path = folder.Path() + "Quillock.ini";
    if (c.folder)
      testsupport::MakeFolder(path);
    else
      testsupport::WriteFile(path, c.contents);
    IniFile ini(path);
    auto expectFileError = [&path](const std::function<void()>& action) {
      try {
        action();
        ADD_FAILURE() << "no error";
      } catch (const os::FileError& e) {
        EXPECT_EQ(e.path(), path);
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      }
    };
    try {
      ini.ThrowIfUnreadable();
      ADD_FAILURE() << "no error at creation";
    } catch (const os::FileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
    }
    expectFileError([&] { ini.ThrowIfUnreadable(); });
    EXPECT_EQ(ini.ReadText("Quillbox", "BaseDir", "Error"), "Error");
    EXPECT_EQ(ini.ReadNumber("Quillbox", "Scenario", kDefault), kDefault);
    expectFileError([&] { ini.WriteText("Quillbox", "BaseDir", "C:\\New\\"); });
    expectFileError([&] { ini.WriteNumber("Quillbox", "Scenario", 3); });
    expectFileError([&] { ini.Flush(); });
    EXPECT_EQ(ini.ReadText("Quillbox", "BaseDir", "Error"), "Error");
    EXPECT_EQ(testsupport::ListFolder(folder.Path()), "Quillock.ini");
    if (c.folder)
      EXPECT_EQ(testsupport::ListFolder(path), "");
    else
      EXPECT_TRUE(testsupport::ReadFile(path) == c.contents);
  }
}

// The text followed by lines of "x" up to exactly size bytes, each line ending in lineEnd.
std::string FileOfSize(std::string text, std::size_t size, const std::string& lineEnd) {
  const std::string line = std::string(100 - lineEnd.size(), 'x') + lineEnd;
  while (text.size() + 2 * line.size() <= size) text += line;
  return text + std::string(size - text.size() - lineEnd.size(), 'x') + lineEnd;
}

// What a rewrite writes must be what the next start reads (16 MiB at most); otherwise the
// program would lock itself out of its own settings. A refused rewrite leaves the file whole.
TEST_F(IniFileTest, RewriteBeyondWhatTheNextStartReadsIsRefused) {
  constexpr std::size_t kLimit = 16 << 20;
  const struct {
    const char* what;
    std::string before;
    std::int32_t scenario;  // the value written
    bool written;
  } cases[] = {
      // Read as it is, but its CR LF rewrite would be about 1 % larger.
      {"LF file just under the limit", FileOfSize("[Quillbox]\nScenario=1\n", kLimit - 1, "\n"), 2,
       false},
      {"rewrite of exactly the limit", FileOfSize("[Quillbox]\r\nScenario=1\r\n", kLimit, "\r\n"),
       2, true},
      {"rewrite one byte over the limit",
       FileOfSize("[Quillbox]\r\nScenario=1\r\n", kLimit, "\r\n"), 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.before.size(), kLimit);
    testsupport::WriteFile(path_, c.before);
    IniFile ini(path_);
    ASSERT_NO_THROW(ini.ThrowIfUnreadable());
    if (c.written) {
      ini.WriteNumber("Quillbox", "Scenario", c.scenario);
      IniFile next(path_);
      EXPECT_NO_THROW(next.ThrowIfUnreadable());
      EXPECT_EQ(next.ReadNumber("Quillbox", "Scenario", kDefault), c.scenario);
      EXPECT_EQ(testsupport::FileSize(path_), kLimit);
      continue;
    }
    try {
      ini.WriteNumber("Quillbox", "Scenario", c.scenario);
      ADD_FAILURE() << "the rewrite was not refused";
    } catch (const os::FileError& e) {
      EXPECT_EQ(e.path(), path_);
      EXPECT_NE(std::string(e.what()).find(path_), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("16 MiB"), std::string::npos) << e.what();
    }
    EXPECT_THROW(ini.Flush(), os::FileError);
    EXPECT_TRUE(testsupport::ReadFile(path_) == c.before);
    EXPECT_EQ(testsupport::ListFolder(folder_.Path()), "Quillock.ini");
    EXPECT_EQ(ini.ReadNumber("Quillbox", "Scenario", kDefault), c.scenario);
  }
}

TEST(SettingsPathFor, CutsFourCharactersAndAppendsIni) {
  const struct {
    std::string exe, ini;
  } cases[] = {
      {"C:\\Apps\\editor.exe", "C:\\Apps\\editor.ini"},
      {"C:\\Apps\\editor", "C:\\Apps\\ed.ini"},
      {"C:\\ゲーム\\設定.exe", "C:\\ゲーム\\設定.ini"},
      {"C:\\ゲーム\\設定ツール", "C:\\ゲーム\\設.ini"},  // characters, not bytes
      {"C:\\x\\a😀b.exe", "C:\\x\\a😀b.ini"},
      {"ab\xFF\xFE"
       "cd",
       "ab.ini"},  // each stray byte is one character
      {"abcd", ".ini"},
      {"ab", ".ini"},
      {"", ".ini"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::SettingsPathFor(c.exe), c.ini) << c.exe;
}

const char kNoFolderPermission[] =
    "a folder's write permission cannot be taken away here (Windows keeps none in a flag: the "
    "read-only attribute does not protect a folder); the Linux run covers this test";

// Permission bits bind only an unprivileged user; ctest runs these again as one.
class IniFileAsUser : public IniFileTest {
 protected:
  void SetUp() override {
    if (!testsupport::RunningUnprivileged()) GTEST_SKIP() << testsupport::kPermissionsDoNotBind;
  }

  // Takes the write permission of the test folder away. Windows keeps no such permission in a
  // flag (its read-only attribute does not protect a folder), so there the test is skipped;
  // the native run covers it.
  bool LockFolder() {
    testsupport::SetReadOnly(folder_.Path(), true);
    const std::string probe = testsupport::Native(folder_.Path() + "probe");
    const std::u8string name(probe.begin(), probe.end());
    const bool created = static_cast<bool>(std::ofstream(std::filesystem::path(name)));
    if (!created) return true;
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(name), ec);
    testsupport::SetReadOnly(folder_.Path(), false);
    return false;
  }

  // The write is refused with an error naming the file; nothing on disk changes and the value
  // stays in memory.
  void ExpectRefusedWrite(const std::string& before) {
    IniFile ini(path_);
    try {
      ini.WriteText("Quillbox", "BaseDir", "C:\\New\\");
      ADD_FAILURE() << "the write was not refused";
    } catch (const os::FileError& e) {
      EXPECT_NE(std::string(e.what()).find(path_), std::string::npos) << e.what();
    }
    EXPECT_EQ(ini.ReadText("Quillbox", "BaseDir", "Error"), "C:\\New\\");
    EXPECT_EQ(testsupport::ReadFile(path_), before);
    EXPECT_EQ(testsupport::ListFolder(folder_.Path()), "Quillock.ini");
  }
};

TEST_F(IniFileAsUser, ReadOnlyFileIsRefused) {
  const std::string before = "[Quillbox]\nBaseDir=C:\\Old\\\n";
  testsupport::WriteFile(path_, before);
  testsupport::SetReadOnly(path_, true);
  ExpectRefusedWrite(before);
}

TEST_F(IniFileAsUser, FolderWithoutWritePermissionIsRefused) {
  const std::string before = "[Quillbox]\nBaseDir=C:\\Old\\\n";
  testsupport::WriteFile(path_, before);
  if (!LockFolder()) GTEST_SKIP() << kNoFolderPermission;
  ExpectRefusedWrite(before);
  testsupport::SetReadOnly(folder_.Path(), false);
}

TEST_F(IniFileAsUser, FileThatCannotBeReadIsNeverWritten) {
  const std::string before = "[Quillbox]\nBaseDir=C:\\Old\\\n";
  testsupport::WriteFile(path_, before);
  const std::string nativeName = testsupport::Native(path_);
  const std::filesystem::path native(std::u8string(nativeName.begin(), nativeName.end()));
  std::filesystem::permissions(native, std::filesystem::perms::owner_write);
  if (std::ifstream(native)) {
    std::filesystem::permissions(native, std::filesystem::perms::owner_all);
    GTEST_SKIP() << "a file's read permission cannot be taken away here (Windows keeps none in "
                    "a flag); the Linux run covers this test";
  }
  IniFile ini(path_);
  EXPECT_THROW(ini.ThrowIfUnreadable(), os::FileError);
  EXPECT_EQ(ini.ReadText("Quillbox", "BaseDir", "Error"), "Error");
  EXPECT_THROW(ini.WriteText("Quillbox", "BaseDir", "C:\\New\\"), os::FileError);
  EXPECT_THROW(ini.Flush(), os::FileError);
  std::filesystem::permissions(native, std::filesystem::perms::owner_all);
  EXPECT_EQ(testsupport::ReadFile(path_), before);
}

TEST_F(IniFileAsUser, NewFileInFolderWithoutWritePermissionIsRefused) {
  if (!LockFolder()) GTEST_SKIP() << kNoFolderPermission;
  IniFile ini(path_);
  EXPECT_THROW(ini.Flush(), os::FileError);
  testsupport::SetReadOnly(folder_.Path(), false);
  EXPECT_EQ(testsupport::ListFolder(folder_.Path()), "");
}

}  // namespace
