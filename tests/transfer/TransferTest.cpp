// Whole passes of the name transfer over generated game folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "os/Os.h"
#include "tests/common/TestSupport.h"
#include "transfer/NameTransfer.h"
#include "transfer/ProtectedNames.h"
#include "transfer/RecordFile.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using os::FileError;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr std::size_t kRecords = 1024;

// 12 bytes drawn mostly from the bytes that matter to the rule: blanks, zero, ASCII, lead bytes.
std::string RandomName(std::mt19937& rng) {
  static const unsigned char kPool[] = {0x00, 0x20, 0x09, 0x41, 0x42, 0x5A, 0x82,
                                        0xA0, 0x8E, 0x6B, 0xFF, 0x1F, 0x21, 0x83};
  std::string name(12, '\0');
  for (char& c : name) c = static_cast<char>(kPool[rng() % sizeof kPool]);
  if (rng() % 2 == 0) name[6] = ' ';
  return name;
}

// The 20 bytes after the name: distinct per record and per file, so a moved or lost byte shows.
std::string Rest(std::size_t record, unsigned seed) {
  std::string rest(20, '\0');
  for (std::size_t j = 0; j < rest.size(); ++j)
    rest[j] = static_cast<char>((record * 7 + j * 13 + seed * 31) & 0xFF);
  return rest;
}

std::string OfficerFile(const std::vector<std::string>& names, unsigned seed,
                        const std::string& trailer = "") {
  std::string bytes;
  for (std::size_t i = 0; i < names.size(); ++i) bytes += names[i] + Rest(i, seed);
  return bytes + trailer;
}

std::string ProtectedFile(const std::vector<std::string>& names, const std::string& trailer = "") {
  std::string bytes;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string record(32, static_cast<char>(0x50 + i % 16));
    record.replace(18, 12, names[i]);
    bytes += record;
  }
  return bytes + trailer;
}

std::string NameAt(const std::string& file, std::size_t record) {
  return file.substr(record * 32, 12);
}

// The name field of a rewritten record, stated apart from the code under test as the game's rule
// describes the field: bytes 0 to 5 kept; when byte 6 is a space, the tail 6 to 11 without the
// bytes 0x00 to 0x20 at its ends (t bytes), after 4 - t spaces and before the mark, whose second
// byte does not fit when t is 5; otherwise bytes 6 to 8, the mark and a zero byte.
std::string StoredName(const std::string& scenarioName) {
  const std::string head = scenarioName.substr(0, 6);
  if (scenarioName[6] != ' ') return head + scenarioName.substr(6, 3) + "\x8E\x6B" + '\0';
  std::string tail = scenarioName.substr(6);
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!tail.empty() && blank(tail.back())) tail.pop_back();
  while (!tail.empty() && blank(tail.front())) tail.erase(0, 1);
  if (tail.size() == 5) return head + tail + "\x8E";
  return head + std::string(4 - tail.size(), ' ') + tail + "\x8E\x6B";
}

// A game folder with scenario folders DA and DB and save slot D0, a fresh protected-name list
// for each test, and a count of the writes that reach the save slot's officer file.
class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    transfer::ProtectedNames = std::make_unique<transfer::ProtectedNameList>();
    for (const char* code : {"DA", "DB", "D0"}) testsupport::MakeFolder(game_.Path() + code);
    os::SetFaultHook([this](os::FileOperation operation, const std::string& path) {
      if (operation == failing_ && path == failingPath_) {
        ++failingCalls_;
        if (failAtCall_ == 0 || failingCalls_ == failAtCall_) {
          if (!shrinkInstead_) return true;
          std::filesystem::resize_file(testsupport::Native(path), 40);
        }
      }
      if (operation != os::FileOperation::Write) return false;
      if (path != SavePath()) return true;  // nothing else may be written
      ++saveWrites_;
      return failAtWrite_ != 0 &&
             (saveWrites_ == failAtWrite_ || (failWriteBack_ && saveWrites_ == failAtWrite_ + 1));
    });
  }
  void TearDown() override {
    os::SetFaultHook(nullptr);
    transfer::ProtectedNames.reset();
  }

  std::string Folder(const char* code) const { return game_.Path() + code + "\\"; }
  std::string SavePath() const { return Folder("D0") + "BUSYO.BIN"; }

  void Run(const char* scenario = "DA") {
    transfer::TransferNames(Folder(scenario), Folder("D0"),
                            [this](const std::string& text) { notices_.push_back(text); });
  }

  FileError RunFailing(const char* scenario = "DA") {
    try {
      Run(scenario);
    } catch (const FileError& e) {
      return e;
    }
    ADD_FAILURE() << "the pass did not fail";
    return FileError(FileError::Kind::Other, 0, "", "none");
  }

  // Scenario names and save names for `count` records: a quarter equal, a quarter differing only
  // after a zero byte, the rest unrelated.
  void MakePair(const char* scenario, std::size_t scenarioCount, std::size_t saveCount,
                const std::string& scenarioTrailer = "", const std::string& saveTrailer = "") {
    std::mt19937 rng(1234);
    scenarioNames_.assign(scenarioCount, "");
    saveNames_.assign(saveCount, "");
    for (std::size_t i = 0; i < std::max(scenarioCount, saveCount); ++i) {
      std::string s = RandomName(rng);
      std::string v = RandomName(rng);
      if (i % 4 == 0) v = s;
      if (i % 4 == 1) {
        s.replace(3, 9, std::string("\0\x41\x42\x43\x44\x45\x46\x47\x48", 9));
        v = s;
        v[10] = 'x';
      }
      if (i < scenarioCount) scenarioNames_[i] = s;
      if (i < saveCount) saveNames_[i] = v;
    }
    WriteFile(Folder(scenario) + "BUSYO.BIN", OfficerFile(scenarioNames_, 1, scenarioTrailer));
    WriteFile(SavePath(), OfficerFile(saveNames_, 2, saveTrailer));
    scenarioBefore_ = ReadFile(Folder(scenario) + "BUSYO.BIN");
    saveBefore_ = ReadFile(SavePath());
  }

  // The save file after a pass that handled records [0, upTo) with the given protected names.
  std::string Expected(std::size_t upTo, const std::set<std::string>& protectedNames = {}) {
    std::string bytes = saveBefore_;
    for (std::size_t i = 0; i < upTo; ++i) {
      if (saveNames_[i] == scenarioNames_[i] || protectedNames.count(saveNames_[i])) continue;
      bytes.replace(i * 32, 12, StoredName(scenarioNames_[i]));
    }
    return bytes;
  }

  std::size_t Rewritten(std::size_t upTo, const std::set<std::string>& protectedNames = {}) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < upTo; ++i)
      n += saveNames_[i] != scenarioNames_[i] && !protectedNames.count(saveNames_[i]);
    return n;
  }

  testsupport::TempFolder game_;
  std::vector<std::string> scenarioNames_, saveNames_;
  std::string scenarioBefore_, saveBefore_;
  std::vector<std::string> notices_;
  std::size_t saveWrites_ = 0;
  std::size_t failAtWrite_ = 0;  // 1-based; 0 = never
  bool failWriteBack_ = false;   // the write after that one fails too
  // One more operation that fails on one path: its failAtCall_-th call (1-based; 0 = every call),
  // or, with shrinkInstead_, that call finds the file cut to 40 bytes. Its calls are counted.
  os::FileOperation failing_ = os::FileOperation::Write;
  std::string failingPath_;
  std::size_t failAtCall_ = 0;
  std::size_t failingCalls_ = 0;
  bool shrinkInstead_ = false;
};

TEST_F(Transfer, RewritesOnlyTheNamesOfDifferingRecordsAndTouchesNothingElse) {
  const std::string saveTrailer("\x01\x02\0tail bytes after the officers", 32);
  MakePair("DA", kRecords, kRecords, std::string(100, '\x7F'), saveTrailer);
  const std::string expected = Expected(kRecords);
  ASSERT_GT(Rewritten(kRecords), 600u);
  ASSERT_NE(expected, saveBefore_);

  Run();
  const std::string after = ReadFile(SavePath());
  EXPECT_EQ(after.size(), saveBefore_.size());
  EXPECT_TRUE(after == expected) << "first record that differs: " << [&] {
    std::size_t i = 0;
    while (i < after.size() && after[i] == expected[i]) ++i;
    return i / 32;
  }();
  EXPECT_EQ(after.substr(kRecords * 32), saveTrailer);
  EXPECT_EQ(saveWrites_, Rewritten(kRecords));
  EXPECT_EQ(ReadFile(Folder("DA") + "BUSYO.BIN"), scenarioBefore_);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0], transfer::kCompletionMessage);

  // A second pass finds the rewritten names different again (they carry the mark) and writes
  // the very same bytes.
  Run();
  EXPECT_TRUE(ReadFile(SavePath()) == expected);
  EXPECT_EQ(notices_.size(), 2u);
}

TEST_F(Transfer, ProtectedNamesOfTheFirstLoadedFileServeEveryLaterPass) {
  MakePair("DA", kRecords, kRecords);
  // DA protects the save names of records 2, 3, 6, 7; DB's different names must never be used.
  const std::vector<std::string> fromDa = {saveNames_[2], saveNames_[3], saveNames_[2],
                                           saveNames_[6], saveNames_[7]};
  const std::vector<std::string> fromDb = {saveNames_[10], saveNames_[11]};
  WriteFile(Folder("DA") + "RBNAM.BIN", ProtectedFile(fromDa));
  WriteFile(Folder("DB") + "RBNAM.BIN", ProtectedFile(fromDb));
  const std::set<std::string> protectedNames(fromDa.begin(), fromDa.end());

  Run("DA");
  EXPECT_TRUE(ReadFile(SavePath()) == Expected(kRecords, protectedNames));
  ASSERT_EQ(transfer::ProtectedNames->Names().size(), fromDa.size());
  for (std::size_t i = 0; i < fromDa.size(); ++i) {
    const transfer::Name& listed = transfer::ProtectedNames->Names()[i];
    EXPECT_EQ(std::string(listed.data(), listed.size()), fromDa[i]) << i;
  }

  // Same save slot again from scenario DB, from the original save file.
  WriteFile(SavePath(), saveBefore_);
  WriteFile(Folder("DB") + "BUSYO.BIN", scenarioBefore_);
  Run("DB");
  EXPECT_TRUE(ReadFile(SavePath()) == Expected(kRecords, protectedNames));
  EXPECT_EQ(transfer::ProtectedNames->Names().size(), fromDa.size());
  EXPECT_FALSE(transfer::IsProtectedName(saveNames_[10]));
}

TEST_F(Transfer, AnEmptyProtectedNameFileIsReadAgainOnTheNextPass) {
  MakePair("DA", kRecords, kRecords);
  WriteFile(Folder("DA") + "RBNAM.BIN", "");
  Run();
  EXPECT_TRUE(transfer::ProtectedNames->Empty());
  EXPECT_TRUE(ReadFile(SavePath()) == Expected(kRecords));

  WriteFile(SavePath(), saveBefore_);
  WriteFile(Folder("DA") + "RBNAM.BIN", ProtectedFile({saveNames_[5]}));
  Run();
  EXPECT_EQ(transfer::ProtectedNames->Names().size(), 1u);
  EXPECT_TRUE(ReadFile(SavePath()) == Expected(kRecords, {saveNames_[5]}));
}

TEST_F(Transfer, AFolderNamedLikeTheProtectedNameFileIsNoFile) {
  MakePair("DA", kRecords, kRecords);
  testsupport::MakeFolder(Folder("DA") + "RBNAM.BIN");
  Run();
  EXPECT_TRUE(transfer::ProtectedNames->Empty());
  EXPECT_TRUE(ReadFile(SavePath()) == Expected(kRecords));
}

TEST_F(Transfer, ANameEqualOnlyUpToAZeroByteIsNotProtected) {
  MakePair("DA", kRecords, kRecords);
  // Record 1's save name has a zero byte at 3; a protected name that agrees up to there but not
  // after must not protect it. Record 5's name is protected exactly.
  std::string lookalike = saveNames_[1];
  lookalike[10] = 'y';
  ASSERT_EQ(lookalike[3], '\0');
  WriteFile(Folder("DA") + "RBNAM.BIN", ProtectedFile({lookalike, saveNames_[5]}));
  Run();
  const std::string after = ReadFile(SavePath());
  EXPECT_EQ(NameAt(after, 1), StoredName(scenarioNames_[1]));
  EXPECT_EQ(NameAt(after, 5), saveNames_[5]);
  EXPECT_TRUE(after == Expected(kRecords, {lookalike, saveNames_[5]}));
}

// ---- Failures ----

TEST_F(Transfer, MissingOfficerFilesFailAtTheirOpenWithNothingWritten) {
  struct Case {
    const char* missing;
    std::string path;
  };
  for (const Case& c : {Case{"scenario", Folder("DA") + "BUSYO.BIN"}, Case{"save", SavePath()},
                        Case{"scenario folder", Folder("DC") + "BUSYO.BIN"}}) {
    SCOPED_TRACE(c.missing);
    MakePair("DA", kRecords, kRecords);
    testsupport::RemoveFile(c.path);
    const FileError e = [&] {
      try {
        transfer::TransferNames(c.path.substr(0, c.path.size() - 9), Folder("D0"),
                                [this](const std::string& t) { notices_.push_back(t); });
      } catch (const FileError& error) {
        return error;
      }
      ADD_FAILURE() << "no failure";
      return FileError(FileError::Kind::Other, 0, "", "");
    }();
    EXPECT_EQ(e.kind(), FileError::Kind::NotFound) << e.what();
    EXPECT_EQ(e.path(), c.path);
    EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
    EXPECT_EQ(saveWrites_, 0u);
    if (testsupport::Exists(SavePath())) {
      EXPECT_TRUE(ReadFile(SavePath()) == saveBefore_);
    }
    EXPECT_TRUE(notices_.empty());
  }
}

struct ShortCase {
  const char* label;
  std::size_t scenarioRecords, saveRecords;
  bool scenarioFails;
};

void PrintTo(const ShortCase& c, std::ostream* out) { *out << c.label; }

class ShortOfficerFile : public Transfer, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortOfficerFile, HandlesEveryWholeRecordThenFailsReadingPastTheEnd) {
  const ShortCase& c = GetParam();
  // A 1023-record file with a part of a record after it still lacks record 1023.
  MakePair("DA", c.scenarioRecords, c.saveRecords, c.scenarioFails ? "partial" : "",
           c.scenarioFails ? "" : "partial");
  const std::size_t handled = std::min(c.scenarioRecords, c.saveRecords);
  const FileError e = RunFailing();
  EXPECT_EQ(e.kind(), FileError::Kind::ReadPastEnd) << e.what();
  const std::string failed = c.scenarioFails ? Folder("DA") + "BUSYO.BIN" : SavePath();
  EXPECT_EQ(e.path(), failed);
  EXPECT_NE(std::string(e.what()).find(failed), std::string::npos) << e.what();
  // Rebuild the expectation over the records both files have.
  saveNames_.resize(handled);
  scenarioNames_.resize(handled);
  EXPECT_TRUE(ReadFile(SavePath()) == Expected(handled));
  EXPECT_EQ(saveWrites_, Rewritten(handled));
  EXPECT_TRUE(notices_.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ShortOfficerFile,
                         ::testing::Values(ShortCase{"scenario_1023", 1023, 1024, true},
                                           ShortCase{"save_1023", 1024, 1023, false},
                                           ShortCase{"both_1023", 1023, 1023, true},
                                           ShortCase{"save_empty", 1024, 0, false}),
                         [](const ::testing::TestParamInfo<ShortCase>& p) {
                           return std::string(p.param.label);
                         });

TEST_F(Transfer, ASaveFileHeldOpenForWritingIsAccessDenied) {
  MakePair("DA", kRecords, kRecords);
  {
    os::File holder = os::File::OpenExistingReadWrite(SavePath());
    const FileError e = RunFailing();
    EXPECT_EQ(e.kind(), FileError::Kind::AccessDenied) << e.what();
    EXPECT_EQ(e.path(), SavePath());
  }
  EXPECT_EQ(saveWrites_, 0u);
  EXPECT_TRUE(ReadFile(SavePath()) == saveBefore_);
  EXPECT_TRUE(notices_.empty());
  // Both officer files were let go: the next pass opens them.
  Run();
  EXPECT_TRUE(ReadFile(SavePath()) == Expected(kRecords));
}

// A write failing at the k-th rewritten record of the pass, after the start of the record
// reached the file (as on a failing disk): the record's old bytes are written back once.
struct WriteFailCase {
  const char* label;
  int which;            // 0 first, 1 middle, 2 last
  bool writeBackFails;  // the write of the old bytes fails too
};

void PrintTo(const WriteFailCase& c, std::ostream* out) { *out << c.label; }

class FailingWrite : public Transfer, public ::testing::WithParamInterface<WriteFailCase> {};

TEST_P(FailingWrite, LeavesNoTornRecordKeepsEarlierOnesRewrittenAndTouchesNothingAfter) {
  const WriteFailCase& c = GetParam();
  MakePair("DA", kRecords, kRecords, "", "trailer");
  // The k-th rewritten record fails; of those whose first five bytes change, so that a torn
  // record would show.
  std::vector<std::size_t> rewritten, tearable;
  for (std::size_t i = 0; i < kRecords; ++i) {
    if (saveNames_[i] == scenarioNames_[i]) continue;
    if (StoredName(scenarioNames_[i]).compare(0, 5, saveNames_[i], 0, 5) != 0)
      tearable.push_back(rewritten.size());
    rewritten.push_back(i);
  }
  const std::size_t k = tearable[c.which == 0   ? 0
                                 : c.which == 1 ? tearable.size() / 2
                                                : tearable.size() - 1];
  const std::size_t record = rewritten[k];
  failAtWrite_ = k + 1;
  failWriteBack_ = c.writeBackFails;

  const FileError e = RunFailing();
  EXPECT_EQ(e.kind(), FileError::Kind::Other) << e.what();
  EXPECT_EQ(e.path(), SavePath());
  const std::string message = e.what();
  EXPECT_NE(message.find(SavePath()), std::string::npos) << message;
  const std::string state = "Record " + std::to_string(record) + " of the file " +
                            (c.writeBackFails ? "may be damaged" : "is as it was");
  EXPECT_NE(message.find(state), std::string::npos) << message;
  EXPECT_TRUE(notices_.empty());
  EXPECT_EQ(saveWrites_, k + 2);  // the failing write and the write of the old bytes
  // Exactly the records before the failing one carry new names; the failing one is as it was
  // (where even its write-back failed, nothing can be promised about it).
  std::string after = ReadFile(SavePath());
  std::string expected = Expected(record);
  if (c.writeBackFails) {
    after.erase(record * 32, 32);
    expected.erase(record * 32, 32);
  } else {
    EXPECT_EQ(after.substr(record * 32, 32), saveBefore_.substr(record * 32, 32));
  }
  EXPECT_TRUE(after == expected);
  EXPECT_EQ(testsupport::FileSize(SavePath()), saveBefore_.size());

  // The files were let go: a pass without the fault completes the job.
  failAtWrite_ = 0;
  Run();
  EXPECT_TRUE(ReadFile(SavePath()) == Expected(kRecords));
}

INSTANTIATE_TEST_SUITE_P(Table, FailingWrite,
                         ::testing::Values(WriteFailCase{"first", 0, false},
                                           WriteFailCase{"middle", 1, false},
                                           WriteFailCase{"last", 2, false},
                                           WriteFailCase{"write_back_fails_too", 1, true}),
                         [](const ::testing::TestParamInfo<WriteFailCase>& p) {
                           return std::string(p.param.label);
                         });

// A protected-name load whose first, a middle or its last read fails (or, natively, finds the
// file cut short by another program) ends the pass before any write and leaves the list empty,
// not holding the names read so far: the next pass reads the whole file and protects them all.
struct LoadFailCase {
  const char* label;
  int which;     // 0 first read, 1 a middle one, 2 the last, which takes the last record
  bool shrinks;  // the file is cut short instead of the read failing
};

void PrintTo(const LoadFailCase& c, std::ostream* out) { *out << c.label; }

class FailingProtectedNameLoad : public Transfer,
                                 public ::testing::WithParamInterface<LoadFailCase> {};

TEST_P(FailingProtectedNameLoad, LeavesTheListEmptyAndTheNextPassProtectsEveryName) {
  const LoadFailCase& c = GetParam();
#ifdef _WIN32
  if (c.shrinks)
    GTEST_SKIP() << "cannot happen on Windows: while the pass runs, the file's share mode keeps "
                    "any other program from shrinking it";
#endif
  MakePair("DA", kRecords, kRecords);
  // Enough records for several reads; protected save names at the start, the middle and the end.
  std::vector<std::string> names(100000, std::string(12, '\xEE'));
  names.front() = saveNames_[2];
  names[names.size() / 2] = saveNames_[3];
  names.back() = saveNames_[6];
  const std::set<std::string> protectedNames = {saveNames_[2], saveNames_[3], saveNames_[6]};
  const std::string path = Folder("DA") + "RBNAM.BIN";
  const std::string healthy = ProtectedFile(names, "tail");
  WriteFile(path, healthy);

  // How many reads a whole load takes.
  failing_ = os::FileOperation::Read;
  failingPath_ = path;
  failAtCall_ = SIZE_MAX;
  transfer::LoadProtectedNames(path);
  const std::size_t reads = failingCalls_;
  ASSERT_GE(reads, 3u);
  transfer::ProtectedNames = std::make_unique<transfer::ProtectedNameList>();

  failingCalls_ = 0;
  failAtCall_ = c.which == 0 ? 1 : c.which == 1 ? (reads + 1) / 2 : reads;
  shrinkInstead_ = c.shrinks;
  const FileError e = RunFailing();
  EXPECT_EQ(e.kind(), c.shrinks ? FileError::Kind::ReadPastEnd : FileError::Kind::Other)
      << e.what();
  EXPECT_EQ(e.path(), path);
  EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  EXPECT_EQ(failingCalls_, failAtCall_);  // no read after the failing one
  EXPECT_TRUE(transfer::ProtectedNames->Empty());
  EXPECT_EQ(saveWrites_, 0u);
  EXPECT_TRUE(ReadFile(SavePath()) == saveBefore_);
  EXPECT_TRUE(notices_.empty());

  failingPath_.clear();
  WriteFile(path, healthy);
  Run();
  EXPECT_EQ(transfer::ProtectedNames->Names().size(), names.size());
  const std::string after = ReadFile(SavePath());
  for (const std::size_t i : {2u, 3u, 6u}) EXPECT_EQ(NameAt(after, i), saveNames_[i]) << i;
  EXPECT_TRUE(after == Expected(kRecords, protectedNames));
  EXPECT_EQ(saveWrites_, Rewritten(kRecords, protectedNames));
  ASSERT_EQ(notices_.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, FailingProtectedNameLoad,
                         ::testing::Values(LoadFailCase{"first_read", 0, false},
                                           LoadFailCase{"middle_read", 1, false},
                                           LoadFailCase{"last_read", 2, false},
                                           LoadFailCase{"cut_short_before_the_first_read", 0, true},
                                           LoadFailCase{"cut_short_before_the_last_read", 2, true}),
                         [](const ::testing::TestParamInfo<LoadFailCase>& p) {
                           return std::string(p.param.label);
                         });

// A write failure that the system reports only at the flush or the close of the save file is
// the pass's error: no completion message. The protected records stay as they were.
TEST_F(Transfer, AFailingFlushOrCloseAtTheEndIsAnErrorWithoutTheCompletionMessage) {
  for (const os::FileOperation operation : {os::FileOperation::Flush, os::FileOperation::Close}) {
    SCOPED_TRACE(operation == os::FileOperation::Flush ? "flush" : "close");
    transfer::ProtectedNames = std::make_unique<transfer::ProtectedNameList>();
    MakePair("DA", kRecords, kRecords);
    WriteFile(Folder("DA") + "RBNAM.BIN", ProtectedFile({saveNames_[2], saveNames_[7]}));
    failing_ = operation;
    failingPath_ = SavePath();
    const FileError e = RunFailing();
    failingPath_.clear();
    EXPECT_EQ(e.path(), SavePath());
    EXPECT_NE(std::string(e.what()).find(SavePath()), std::string::npos) << e.what();
    EXPECT_TRUE(notices_.empty());
    EXPECT_TRUE(ReadFile(SavePath()) == Expected(kRecords, {saveNames_[2], saveNames_[7]}));
    EXPECT_EQ(NameAt(ReadFile(SavePath()), 7), saveNames_[7]);
    // Both files were let go.
    EXPECT_NO_THROW(os::File::OpenExistingReadWrite(SavePath()).Close());
  }
}

// "Cannot tell" whether the protected-name file is there is no "absent": a pass without its
// protected names would overwrite them.
TEST_F(Transfer, AProtectedNameFileThatCannotBeLookedAtEndsThePassBeforeAnyWrite) {
  MakePair("DA", kRecords, kRecords);
  const std::string path = Folder("DA") + "RBNAM.BIN";
  WriteFile(path, ProtectedFile({saveNames_[2]}));
  failing_ = os::FileOperation::Probe;
  failingPath_ = path;
  const FileError e = RunFailing();
  EXPECT_EQ(e.path(), path);
  EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  EXPECT_EQ(saveWrites_, 0u);
  EXPECT_TRUE(ReadFile(SavePath()) == saveBefore_);
  EXPECT_TRUE(transfer::ProtectedNames->Empty());
  EXPECT_TRUE(notices_.empty());
}

#ifndef _WIN32
// A protected-name file that never ends (a link to a device) is refused at its open, naming it,
// instead of being read until memory runs out.
TEST_F(Transfer, AProtectedNameFileLinkedToADeviceIsAnErrorNamingIt) {
  MakePair("DA", kRecords, kRecords);
  const std::string path = Folder("DA") + "RBNAM.BIN";
  ASSERT_EQ(::symlink("/dev/zero", testsupport::Native(path).c_str()), 0);
  const FileError e = RunFailing();
  EXPECT_EQ(e.kind(), FileError::Kind::NotAFile) << e.what();
  EXPECT_EQ(e.path(), path);
  EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  EXPECT_EQ(saveWrites_, 0u);
  EXPECT_TRUE(transfer::ProtectedNames->Empty());
  EXPECT_TRUE(notices_.empty());
}
#endif

// ---- Record file ----

#ifndef _WIN32
// The size taken at the open is the end: what another writer appends later is not read (on
// Windows the share mode keeps such writers out).
TEST(RecordFile, EndsWhereTheFileEndedWhenItWasOpened) {
  testsupport::TempFolder dir;
  const std::string path = dir.Path() + "RBNAM.BIN";
  WriteFile(path, std::string(32, 'a'));
  transfer::RecordFile file;
  file.Open(path, 32);
  WriteFile(path, std::string(96, 'b'));  // grows behind the open file
  EXPECT_EQ(file.RecordCount(), 1u);
  char records[3 * 32];
  EXPECT_EQ(file.ReadRecords(records, 3), 1u);
  file.Seek(1);
  try {
    file.Read(records);
    ADD_FAILURE() << "read past the size taken at the open";
  } catch (const FileError& e) {
    EXPECT_EQ(e.kind(), FileError::Kind::ReadPastEnd);
    EXPECT_EQ(e.path(), path);
  }
}
#endif

TEST(RecordFile, UsedBeforeItIsOpenedFailsClearly) {
  transfer::RecordFile file;
  char record[32];
  const std::function<void()> uses[] = {
      [&] { file.Seek(1); },
      [&] { file.Read(record); },
      [&] { file.Write(record, record); },
      [&] { file.ReadRecords(record, 1); },
      [&] { (void)file.RecordCount(); },
      [&] { file.Flush(); },
  };
  for (const auto& use : uses) {
    try {
      use();
      ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
      EXPECT_NE(std::string(e.what()).find("before it was opened"), std::string::npos) << e.what();
    }
  }
  EXPECT_NO_THROW(file.Close());
}

TEST(RecordFile, SeeksInSixtyFourBitsAndTestsTheEndByWholeRecords) {
  testsupport::TempFolder dir;
  const std::string path = dir.Path() + "RBNAM.BIN";
  WriteFile(path, std::string(40, 'r'));
  transfer::RecordFile file;
  file.Open(path, 32);
  EXPECT_EQ(file.RecordCount(), 1u);  // 8 bytes left do not make a record
  char record[32];
  file.Read(record);
  // Record 2^27 lies at 4 GiB: a 32-bit product would wrap to record 0.
  file.Seek(std::uint64_t{1} << 27);
  try {
    file.Read(record);
    ADD_FAILURE() << "read past the end";
  } catch (const FileError& e) {
    EXPECT_EQ(e.kind(), FileError::Kind::ReadPastEnd);
    EXPECT_EQ(e.path(), path);
  }
  file.Close();
  file.Close();
  EXPECT_EQ(testsupport::FileSize(path), 40u);
}

// ---- Permission refusals ----

class TransferAsUser : public Transfer {
 protected:
  void SetUp() override {
    if (!testsupport::RunningUnprivileged()) GTEST_SKIP() << testsupport::kPermissionsDoNotBind;
    Transfer::SetUp();
  }
};

TEST_F(TransferAsUser, ReadOnlyScenarioFilesAreAccessDenied) {
  for (const char* name : {"BUSYO.BIN", "RBNAM.BIN"}) {
    SCOPED_TRACE(name);
    MakePair("DA", kRecords, kRecords);
    const std::string path = Folder("DA") + name;
    if (std::string(name) == "RBNAM.BIN") WriteFile(path, ProtectedFile({saveNames_[2]}));
    testsupport::SetReadOnly(path, true);
    const FileError e = RunFailing();
    EXPECT_EQ(e.kind(), FileError::Kind::AccessDenied) << e.what();
    EXPECT_EQ(e.path(), path);
    EXPECT_EQ(saveWrites_, 0u);
    EXPECT_TRUE(ReadFile(SavePath()) == saveBefore_);
    EXPECT_TRUE(transfer::ProtectedNames->Empty());
    EXPECT_TRUE(notices_.empty());
    testsupport::SetReadOnly(path, false);
    testsupport::RemoveFile(path);
  }
}

}  // namespace
