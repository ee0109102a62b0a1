// Whole passes of the name transfer over generated game folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "os/Os.h"
#include "tests/common/FaultPoints.h"
#include "tests/common/TestClock.h"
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
using testsupport::SameBytes;
using testsupport::WriteFile;

// The game's officers: the records of BUSYO.BIN that a pass rewrites.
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

bool IsWriteOf(const testsupport::HookedCall& call, const std::string& path) {
  return call.operation == os::FileOperation::Write && call.path == path;
}

// A game folder with scenario folders DA and DB and save slot D0, a fresh protected-name list
// for each test, and a count of the writes that reach the save slot's officer file.
class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    transfer::ProtectedNames = std::make_unique<transfer::ProtectedNameList>();
    for (const char* code : {"DA", "DB", "D0"}) testsupport::MakeFolder(game_.Path() + code);
    InstallHook();
  }
  void TearDown() override {
    os::SetFaultHook(nullptr);
    os::SetTornWriteLength(0);
    transfer::ProtectedNames.reset();
  }

  std::string Folder(const char* code) const { return game_.Path() + code + "\\"; }
  const std::string& SavePath() const { return savePath_; }
  std::string ScenarioPath() const { return Folder("DA") + "BUSYO.BIN"; }
  std::string ProtectedPath() const { return Folder("DA") + "RBNAM.BIN"; }

  // The fixture's rule: nothing but the save slot's officer file may be written.
  bool WritesElsewhere(os::FileOperation operation, const std::string& path) const {
    return operation == os::FileOperation::Write && path != SavePath();
  }

  // Asks onCall_ first (a test's fault, or another program at work), fails every write that
  // breaks the fixture's rule, and counts the writes of the save file.
  void InstallHook() {
    os::SetFaultHook([this](os::FileOperation operation, const std::string& path) {
      if (onCall_ && onCall_(operation, path)) return true;
      if (WritesElsewhere(operation, path)) return true;
      if (operation == os::FileOperation::Write) ++saveWrites_;
      return false;
    });
  }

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

  // The protected-name list holds exactly these names, in this order.
  void ExpectListed(const std::vector<std::string>& names) {
    const std::vector<transfer::Name>& listed = transfer::ProtectedNames->Names();
    ASSERT_EQ(listed.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(std::string(listed[i].data(), listed[i].size()), names[i]) << "name " << i;
  }

  testsupport::TempFolder game_;
  const std::string savePath_ = Folder("D0") + "BUSYO.BIN";
  std::vector<std::string> scenarioNames_, saveNames_;
  std::string scenarioBefore_, saveBefore_;
  std::vector<std::string> notices_;
  std::size_t saveWrites_ = 0;
  std::function<bool(os::FileOperation, const std::string&)> onCall_;
};

TEST_F(Transfer, RewritesOnlyTheNamesOfDifferingRecordsAndTouchesNothingElse) {
  const std::string saveTrailer("\x01\x02\0tail bytes after the officers", 32);
  MakePair("DA", kRecords, kRecords, std::string(100, '\x7F'), saveTrailer);
  const std::string expected = Expected(kRecords);
  ASSERT_GT(Rewritten(kRecords), 600u);
  ASSERT_NE(expected, saveBefore_);

  Run();
  const std::string after = ReadFile(SavePath());
  EXPECT_TRUE(SameBytes(expected, after));
  EXPECT_EQ(after.substr(kRecords * 32), saveTrailer);
  EXPECT_EQ(saveWrites_, Rewritten(kRecords));
  EXPECT_TRUE(SameBytes(scenarioBefore_, ReadFile(ScenarioPath())));
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0], transfer::kCompletionMessage);

  // A second pass finds the rewritten names different again (they carry the mark) and writes
  // the very same bytes.
  Run();
  EXPECT_TRUE(SameBytes(expected, ReadFile(SavePath())));
  EXPECT_EQ(notices_.size(), 2u);
}

TEST_F(Transfer, ProtectedNamesOfTheFirstLoadedFileServeEveryLaterPass) {
  MakePair("DA", kRecords, kRecords);
  // DA protects the save names of records 2, 3, 6, 7; DB's different names must never be used.
  const std::vector<std::string> fromDa = {saveNames_[2], saveNames_[3], saveNames_[2],
                                           saveNames_[6], saveNames_[7]};
  const std::vector<std::string> fromDb = {saveNames_[10], saveNames_[11]};
  WriteFile(ProtectedPath(), ProtectedFile(fromDa));
  WriteFile(Folder("DB") + "RBNAM.BIN", ProtectedFile(fromDb));
  const std::set<std::string> protectedNames(fromDa.begin(), fromDa.end());

  Run("DA");
  EXPECT_TRUE(SameBytes(Expected(kRecords, protectedNames), ReadFile(SavePath())));
  ExpectListed(fromDa);

  // Same save slot again from scenario DB, from the original save file.
  WriteFile(SavePath(), saveBefore_);
  WriteFile(Folder("DB") + "BUSYO.BIN", scenarioBefore_);
  Run("DB");
  EXPECT_TRUE(SameBytes(Expected(kRecords, protectedNames), ReadFile(SavePath())));
  EXPECT_EQ(transfer::ProtectedNames->Names().size(), fromDa.size());
  EXPECT_FALSE(transfer::IsProtectedName(saveNames_[10]));
}

TEST_F(Transfer, ANameEqualOnlyUpToAZeroByteIsNotProtected) {
  MakePair("DA", kRecords, kRecords);
  // Record 1's save name has a zero byte at 3; a protected name that agrees up to there but not
  // after must not protect it. Record 5's name is protected exactly.
  std::string lookalike = saveNames_[1];
  lookalike[10] = 'y';
  ASSERT_EQ(lookalike[3], '\0');
  WriteFile(ProtectedPath(), ProtectedFile({lookalike, saveNames_[5]}));
  Run();
  const std::string after = ReadFile(SavePath());
  EXPECT_EQ(NameAt(after, 1), StoredName(scenarioNames_[1]));
  EXPECT_EQ(NameAt(after, 5), saveNames_[5]);
  EXPECT_TRUE(SameBytes(Expected(kRecords, {lookalike, saveNames_[5]}), after));
}

// ---- An unusable protected-name file ----

// What stands at the scenario's RBNAM.BIN, and what the pass makes of it: a pass goes on without
// protected names only where there are none to be had (nothing there, or no whole record); where
// the file cannot be looked at or read, the pass ends before any write, naming it. Either way the
// list stays empty, and a later pass reads the file that then stands there.
struct UnusableCase {
  const char* label;
  void (*make)(const std::string& path, const std::string& saveName);
  bool probeFails;                         // looking at the path fails (a share that is gone)
  std::optional<FileError::Kind> failure;  // nullopt: the pass completes
};

void PrintTo(const UnusableCase& c, std::ostream* out) { *out << c.label; }

class UnusableProtectedNameFile : public Transfer,
                                  public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableProtectedNameFile, LeavesTheListEmptyAndALaterPassReadsTheFileThere) {
  const UnusableCase& c = GetParam();
  MakePair("DA", kRecords, kRecords);
  const std::string path = ProtectedPath();
  c.make(path, saveNames_[5]);
  if (c.probeFails) {
    onCall_ = [&](os::FileOperation operation, const std::string& at) {
      return operation == os::FileOperation::Probe && at == path;
    };
  }

  if (c.failure) {
    const FileError e = RunFailing();
    EXPECT_EQ(e.kind(), *c.failure) << e.what();
    EXPECT_EQ(e.path(), path);
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    EXPECT_EQ(saveWrites_, 0u);
    EXPECT_TRUE(SameBytes(saveBefore_, ReadFile(SavePath())));
    EXPECT_TRUE(notices_.empty());
  } else {
    Run();
    EXPECT_TRUE(SameBytes(Expected(kRecords), ReadFile(SavePath())));
    EXPECT_EQ(notices_, std::vector<std::string>{transfer::kCompletionMessage});
  }
  EXPECT_TRUE(transfer::ProtectedNames->Empty());

  // Once a file of names stands there, the next pass loads it and protects them.
  onCall_ = nullptr;
  testsupport::RemoveFile(path);  // the folder, the link or the file
  ASSERT_FALSE(testsupport::Exists(path));
  WriteFile(path, ProtectedFile({saveNames_[5]}));
  WriteFile(SavePath(), saveBefore_);
  notices_.clear();
  Run();
  ExpectListed({saveNames_[5]});
  EXPECT_TRUE(SameBytes(Expected(kRecords, {saveNames_[5]}), ReadFile(SavePath())));
  EXPECT_EQ(notices_, std::vector<std::string>{transfer::kCompletionMessage});
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnusableProtectedNameFile,
    ::testing::Values(
        UnusableCase{
            "a_folder_of_that_name",
            [](const std::string& path, const std::string&) { testsupport::MakeFolder(path); },
            false, std::nullopt},
        UnusableCase{"empty",
                     [](const std::string& path, const std::string&) { WriteFile(path, ""); },
                     false, std::nullopt},
        // The save name lies where a record holds its name, but the record is one byte short.
        UnusableCase{"shorter_than_a_record",
                     [](const std::string& path, const std::string& saveName) {
                       WriteFile(path, ProtectedFile({saveName}).substr(0, 31));
                     },
                     false, std::nullopt},
        // "Cannot tell" is no "absent": a pass without its protected names would overwrite them.
        UnusableCase{"cannot_be_looked_at",
                     [](const std::string& path, const std::string& saveName) {
                       WriteFile(path, ProtectedFile({saveName}));
                     },
                     true, FileError::Kind::Other}
#ifndef _WIN32
        ,
        // A file that never ends is refused at its open instead of being read until memory runs
        // out.
        UnusableCase{"linked_to_a_device",
                     [](const std::string& path, const std::string&) {
                       if (::symlink("/dev/zero", testsupport::Native(path).c_str()) != 0)
                         throw testsupport::FixtureFailure("cannot link " + path + " to /dev/zero");
                     },
                     false, FileError::Kind::NotAFile}
#endif
        ),
    [](const ::testing::TestParamInfo<UnusableCase>& p) { return std::string(p.param.label); });

// ---- Failures ----

TEST_F(Transfer, MissingOfficerFilesFailAtTheirOpenWithNothingWritten) {
  struct Case {
    const char* missing;
    std::string path;
  };
  for (const Case& c : {Case{"scenario", ScenarioPath()}, Case{"save", SavePath()},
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
      EXPECT_TRUE(SameBytes(saveBefore_, ReadFile(SavePath())));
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
  const std::string failed = c.scenarioFails ? ScenarioPath() : SavePath();
  EXPECT_EQ(e.path(), failed);
  EXPECT_NE(std::string(e.what()).find(failed), std::string::npos) << e.what();
  // Rebuild the expectation over the records both files have.
  saveNames_.resize(handled);
  scenarioNames_.resize(handled);
  EXPECT_TRUE(SameBytes(Expected(handled), ReadFile(SavePath())));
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
    const testsupport::TestClock clock;
    os::File holder = os::File::OpenExistingReadWrite(SavePath());
    const FileError e = RunFailing();
    EXPECT_EQ(e.kind(), FileError::Kind::AccessDenied) << e.what();
    EXPECT_EQ(e.path(), SavePath());
    // The holder was waited out for the second that every call gives it.
    EXPECT_GE(clock.Waited(), std::chrono::milliseconds(1000));
  }
  EXPECT_EQ(saveWrites_, 0u);
  EXPECT_TRUE(SameBytes(saveBefore_, ReadFile(SavePath())));
  EXPECT_TRUE(notices_.empty());
  // Both officer files were let go: the next pass opens them.
  Run();
  EXPECT_TRUE(SameBytes(Expected(kRecords), ReadFile(SavePath())));
}

// ---- Every fault point ----

// How long each fault of a loop lasts: the one call, or that call and every later one (the
// write of a record's old bytes after its failing write fails too).
struct LastingCase {
  const char* label;
  testsupport::Lasting lasting;
};

void PrintTo(const LastingCase& c, std::ostream* out) { *out << c.label; }

const LastingCase kLastings[] = {{"one_call", testsupport::Lasting::OneCall},
                                 {"from_then_on", testsupport::Lasting::FromThenOn}};

// A pass of few writes, for a loop that fails each of its calls in turn: the names of the
// scenario and the save agree but in a handful of records, among them the first and the last
// officer, a name that differs only after a zero byte, and two that RBNAM.BIN protects (one of
// them twice). Trailers after the officers on both files.
class EveryFaultPointOfAPass : public Transfer, public ::testing::WithParamInterface<LastingCase> {
 protected:
  void MakeFewDiffering() {
    std::mt19937 rng(99);
    scenarioNames_.assign(kRecords, "");
    for (std::string& name : scenarioNames_) name = RandomName(rng);
    saveNames_ = scenarioNames_;
    // 0xFE is no byte of the scenario's names: each rewritten name differs from the old one from
    // its first byte on, so that a torn record shows.
    for (const std::size_t i : {0u, 1u, 511u, 1023u}) {
      saveNames_[i] = std::string(6, '\xFE') + Rest(i, 5).substr(0, 6);
      ASSERT_NE(StoredName(scenarioNames_[i])[0], '\xFE');
    }
    scenarioNames_[5].replace(3, 9, std::string("\0\x41\x42\x43\x44\x45\x46\x47\x48", 9));
    saveNames_[5] = scenarioNames_[5];
    saveNames_[5][10] = 'x';
    saveNames_[2] = "\xFE\xFE protected";
    saveNames_[700] = std::string("\xFE\0 also kept", 12);
    protectedNames_ = {saveNames_[2], std::string(12, '\xEE'), saveNames_[700], saveNames_[2]};

    WriteFile(ScenarioPath(), OfficerFile(scenarioNames_, 1, std::string(100, '\x7F')));
    WriteFile(SavePath(), OfficerFile(saveNames_, 2, "trailer after the officers"));
    WriteFile(ProtectedPath(), ProtectedFile(protectedNames_, "tail"));
    scenarioBefore_ = ReadFile(ScenarioPath());
    saveBefore_ = ReadFile(SavePath());
    protectedBefore_ = ReadFile(ProtectedPath());
    const std::set<std::string> kept(protectedNames_.begin(), protectedNames_.end());
    for (std::size_t i = 0; i < kRecords; ++i) {
      if (saveNames_[i] != scenarioNames_[i] && !kept.count(saveNames_[i])) toRewrite_.push_back(i);
    }
    ASSERT_EQ(toRewrite_.size(), 5u);
    completed_ = Expected(kRecords, kept);
    folders_ =
        testsupport::ListFolder(Folder("D0")) + " | " + testsupport::ListFolder(Folder("DA"));
  }

  // What must hold after a pass that a fault ended.
  void CheckFailedPass(const testsupport::FaultRun& run) {
    ASSERT_TRUE(run.error) << "the pass went on as if nothing had failed";
    EXPECT_TRUE(notices_.empty());
    const std::string message = run.error->what();
    EXPECT_EQ(run.error->path(), run.call.path) << message;
    EXPECT_NE(message.find(run.call.path), std::string::npos) << message;

    // Each write of the save that went through before the fault rewrote the next record due,
    // whole; the others are as they were.
    const std::string& save = SavePath();
    const std::size_t written = static_cast<std::size_t>(std::count_if(
        run.calls.begin(), run.calls.begin() + static_cast<std::ptrdiff_t>(run.failing - 1),
        [&](const testsupport::HookedCall& call) { return IsWriteOf(call, save); }));
    ASSERT_LE(written, toRewrite_.size());
    const std::set<std::string> kept(protectedNames_.begin(), protectedNames_.end());
    std::string expected =
        Expected(written < toRewrite_.size() ? toRewrite_[written] : kRecords, kept);
    const std::string after = ReadFile(SavePath());
    if (IsWriteOf(run.call, SavePath())) {
      ASSERT_LT(written, toRewrite_.size());
      const std::size_t record = toRewrite_[written];
      // Where the write of its old bytes failed too, only that record may be neither.
      const bool writeBackFailed = GetParam().lasting == testsupport::Lasting::FromThenOn;
      const std::string state = "Record " + std::to_string(record) + " of the file " +
                                (writeBackFailed ? "may be damaged" : "is as it was");
      EXPECT_NE(message.find(state), std::string::npos) << message;
      if (writeBackFailed && after.size() == expected.size())
        expected.replace(record * 32, 32, after, record * 32, 32);
    }
    EXPECT_TRUE(SameBytes(expected, after));
    EXPECT_TRUE(SameBytes(scenarioBefore_, ReadFile(ScenarioPath())));
    EXPECT_TRUE(SameBytes(protectedBefore_, ReadFile(ProtectedPath())));
    EXPECT_EQ(testsupport::ListFolder(Folder("D0")) + " | " + testsupport::ListFolder(Folder("DA")),
              folders_);
    // Never part-filled: a list that counts as filled is never read again.
    if (!transfer::ProtectedNames->Empty()) ExpectListed(protectedNames_);

    // The files were let go: each opens again at once (one still held would be waited out for
    // its second on a clock that does not sleep, then refused).
    {
      const testsupport::TestClock clock;
      for (const std::string& path : {ScenarioPath(), SavePath(), ProtectedPath()})
        EXPECT_NO_THROW(os::File::OpenExistingReadWrite(path).Close()) << path;
    }
    // And a pass without the fault completes the job. Not after each failing read of an officer
    // file: those two thousand runs differ only in the record they stop at, and a pass after each
    // would make the loop take minutes under Wine.
    if (run.call.operation == os::FileOperation::Read &&
        (run.call.path == SavePath() || run.call.path == ScenarioPath()))
      return;
    InstallHook();
    notices_.clear();
    EXPECT_NO_THROW(Run());
    EXPECT_TRUE(SameBytes(completed_, ReadFile(SavePath())));
    EXPECT_EQ(notices_, std::vector<std::string>{transfer::kCompletionMessage});
    ExpectListed(protectedNames_);
  }

  std::vector<std::string> protectedNames_;
  std::string protectedBefore_;
  std::vector<std::size_t> toRewrite_;  // the records a pass rewrites, in the file's order
  std::string completed_;               // the save file after a whole pass
  std::string folders_;                 // what the save slot's and the scenario's folders hold
};

TEST_P(EveryFaultPointOfAPass, EndsThePassWithEveryRecordWholeAndTheFailingFileNamed) {
  ASSERT_NO_FATAL_FAILURE(MakeFewDiffering());
  // A failing write takes the first five bytes of its record with it, as a failing disk may.
  os::SetTornWriteLength(5);
  const std::vector<testsupport::HookedCall> calls = testsupport::ForEveryFaultPoint({
      GetParam().lasting,
      [&] {
        WriteFile(SavePath(), saveBefore_);
        transfer::ProtectedNames = std::make_unique<transfer::ProtectedNameList>();
        notices_.clear();
      },
      [&] { Run(); },
      [&](const testsupport::FaultRun& run) { CheckFailedPass(run); },
      [this](os::FileOperation operation, const std::string& path) {
        return WritesElsewhere(operation, path);
      },
  });
  os::SetTornWriteLength(0);
  InstallHook();

  EXPECT_TRUE(SameBytes(completed_, ReadFile(SavePath())));
  EXPECT_EQ(notices_, std::vector<std::string>{transfer::kCompletionMessage});
  ExpectListed(protectedNames_);
  // The completion message promises the names are on the disk: the save file is flushed after
  // its last write.
  const auto lastWrite = std::find_if(
      calls.rbegin(), calls.rend(), [&](const auto& call) { return IsWriteOf(call, SavePath()); });
  ASSERT_NE(lastWrite, calls.rend());
  EXPECT_TRUE(std::any_of(calls.rbegin(), lastWrite, [&](const auto& call) {
    return call.operation == os::FileOperation::Flush && call.path == SavePath();
  })) << "no flush of the save file after its last write";
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [&](const auto& call) { return IsWriteOf(call, SavePath()); }),
            static_cast<std::ptrdiff_t>(toRewrite_.size()));
}

INSTANTIATE_TEST_SUITE_P(Table, EveryFaultPointOfAPass, ::testing::ValuesIn(kLastings),
                         [](const ::testing::TestParamInfo<LastingCase>& p) {
                           return std::string(p.param.label);
                         });

// A protected-name file of several reads, the save names of records 2, 3 and 6 in its first,
// middle and last record: a load that fails leaves the list empty, not holding the names read so
// far, and the next pass reads the whole file and protects them all.
class ManyProtectedNames : public Transfer {
 protected:
  void SetUp() override {
    Transfer::SetUp();
    if (HasFatalFailure()) return;
    MakePair("DA", kRecords, kRecords);
    kept_ = {saveNames_[2], saveNames_[3], saveNames_[6]};
    // As many records as make three reads of a load at least, however many a read takes.
    for (std::size_t count = 100000; reads_ < 3; count *= 2) {
      if (count > 2000000)
        throw testsupport::FixtureFailure("no protected-name file of several reads");
      names_.assign(count, std::string(12, '\xEE'));
      names_.front() = saveNames_[2];
      names_[names_.size() / 2] = saveNames_[3];
      names_.back() = saveNames_[6];
      healthy_ = ProtectedFile(names_, "tail");
      WriteFile(ProtectedPath(), healthy_);
      reads_ = 0;
      onCall_ = [&](os::FileOperation operation, const std::string& path) {
        reads_ += operation == os::FileOperation::Read && path == ProtectedPath();
        return false;
      };
      transfer::LoadProtectedNames(ProtectedPath());
      onCall_ = nullptr;
      transfer::ProtectedNames = std::make_unique<transfer::ProtectedNameList>();
    }
  }

  // The next pass, from the save file as it was, loads every name and protects them.
  void ExpectTheNextPassProtectsEveryName() {
    InstallHook();
    WriteFile(SavePath(), saveBefore_);
    saveWrites_ = 0;
    notices_.clear();
    EXPECT_NO_THROW(Run());
    EXPECT_EQ(transfer::ProtectedNames->Names().size(), names_.size());
    const std::string after = ReadFile(SavePath());
    for (const std::size_t i : {2u, 3u, 6u}) EXPECT_EQ(NameAt(after, i), saveNames_[i]) << i;
    EXPECT_TRUE(SameBytes(Expected(kRecords, kept_), after));
    EXPECT_EQ(saveWrites_, Rewritten(kRecords, kept_));
    EXPECT_EQ(notices_.size(), 1u);
  }

  std::vector<std::string> names_;
  std::set<std::string> kept_;
  std::string healthy_;
  std::size_t reads_ = 0;  // by a whole load of the file
};

class EveryFaultPointOfALoad : public ManyProtectedNames,
                               public ::testing::WithParamInterface<LastingCase> {};

TEST_P(EveryFaultPointOfALoad, LeavesTheListEmptyAndTheNextPassProtectsEveryName) {
  const std::string path = ProtectedPath();
  const std::vector<testsupport::HookedCall> calls = testsupport::ForEveryFaultPoint({
      GetParam().lasting,
      [] { transfer::ProtectedNames = std::make_unique<transfer::ProtectedNameList>(); },
      [&] { transfer::LoadProtectedNames(path); },
      [&](const testsupport::FaultRun& run) {
        ASSERT_TRUE(run.error) << "the load went on as if nothing had failed";
        const std::string message = run.error->what();
        EXPECT_EQ(run.error->path(), path) << message;
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_TRUE(transfer::ProtectedNames->Empty());
        // The load stops at the failing call: no read after it.
        EXPECT_TRUE(std::none_of(run.calls.begin() + static_cast<std::ptrdiff_t>(run.failing),
                                 run.calls.end(), [](const testsupport::HookedCall& call) {
                                   return call.operation == os::FileOperation::Read;
                                 }));
        EXPECT_TRUE(SameBytes(healthy_, ReadFile(path)));
        ExpectTheNextPassProtectsEveryName();
      },
      nullptr,
  });
  EXPECT_EQ(transfer::ProtectedNames->Names().size(), names_.size());
  EXPECT_GE(
      std::count_if(calls.begin(), calls.end(),
                    [](const auto& call) { return call.operation == os::FileOperation::Read; }),
      3);
}

INSTANTIATE_TEST_SUITE_P(Table, EveryFaultPointOfALoad, ::testing::ValuesIn(kLastings),
                         [](const ::testing::TestParamInfo<LastingCase>& p) {
                           return std::string(p.param.label);
                         });

#ifndef _WIN32
// Another program cuts the file short while the pass loads it: the load fails as a read past the
// end, naming the file, with the list left empty. Not on Windows: while the pass runs, the file's
// share mode keeps any other program from shrinking it.
struct CutShortCase {
  const char* label;
  bool beforeTheLastRead;  // else before the first
};

void PrintTo(const CutShortCase& c, std::ostream* out) { *out << c.label; }

class ProtectedNameFileCutShort : public ManyProtectedNames,
                                  public ::testing::WithParamInterface<CutShortCase> {};

TEST_P(ProtectedNameFileCutShort, EndsThePassBeforeAnyWriteAndTheNextPassProtectsEveryName) {
  const std::string path = ProtectedPath();
  const std::size_t cutAt = GetParam().beforeTheLastRead ? reads_ : 1;
  std::size_t reads = 0;
  onCall_ = [&](os::FileOperation operation, const std::string& at) {
    if (operation == os::FileOperation::Read && at == path && ++reads == cutAt)
      std::filesystem::resize_file(testsupport::Native(path), 40);
    return false;
  };
  const FileError e = RunFailing();
  onCall_ = nullptr;
  EXPECT_EQ(e.kind(), FileError::Kind::ReadPastEnd) << e.what();
  EXPECT_EQ(e.path(), path);
  EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  EXPECT_EQ(reads, cutAt);  // no read after the one that found the file cut
  EXPECT_TRUE(transfer::ProtectedNames->Empty());
  EXPECT_EQ(saveWrites_, 0u);
  EXPECT_TRUE(SameBytes(saveBefore_, ReadFile(SavePath())));
  EXPECT_TRUE(notices_.empty());

  WriteFile(path, healthy_);
  ExpectTheNextPassProtectsEveryName();
}

INSTANTIATE_TEST_SUITE_P(Table, ProtectedNameFileCutShort,
                         ::testing::Values(CutShortCase{"before_the_first_read", false},
                                           CutShortCase{"before_the_last_read", true}),
                         [](const ::testing::TestParamInfo<CutShortCase>& p) {
                           return std::string(p.param.label);
                         });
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
    EXPECT_TRUE(SameBytes(saveBefore_, ReadFile(SavePath())));
    EXPECT_TRUE(transfer::ProtectedNames->Empty());
    EXPECT_TRUE(notices_.empty());
    testsupport::SetReadOnly(path, false);
    testsupport::RemoveFile(path);
  }
}

}  // namespace
