// A game installed under Program Files, whose saves the system keeps in the user's VirtualStore:
// the real program must label and rewrite the files that the game sees. Wine virtualizes nothing,
// but it has the known folders and the registry that the program decides from, so the same
// program meets here what it meets on Windows, the game's copies laid down by hand.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/common/TestSupport.h"
#include "tests/e2e/Driver.h"
#include "tests/e2e/GameFixture.h"
#include "tests/e2e/ProgramFolder.h"

namespace e2e {
namespace {

const char kDone[] = "データを書き換えました.";
constexpr wchar_t kPolicies[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

std::string KnownFolder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
  std::string found = SUCCEEDED(hr) && path ? Narrow(path) : std::string();
  CoTaskMemFree(path);
  return found;
}

// The system's policy values for the length of a test, put back as they were at its end.
class PolicyValues {
 public:
  PolicyValues() {
    for (Saved& saved : saved_) {
      DWORD size = sizeof saved.value;
      saved.present = RegGetValueW(HKEY_LOCAL_MACHINE, kPolicies, saved.name, RRF_RT_REG_DWORD,
                                   nullptr, &saved.value, &size) == ERROR_SUCCESS;
    }
  }
  ~PolicyValues() {
    if (!changed_) return;
    for (const Saved& saved : saved_) {
      const LSTATUS status = saved.present
                                 ? RegSetKeyValueW(HKEY_LOCAL_MACHINE, kPolicies, saved.name,
                                                   REG_DWORD, &saved.value, sizeof saved.value)
                                 : RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kPolicies, saved.name);
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        ADD_FAILURE() << "cannot put back the policy value " << Narrow(saved.name);
    }
  }
  // Absent values stand for Windows' default (enabled).
  void Set(const wchar_t* name, std::optional<DWORD> value) {
    changed_ = true;
    const LSTATUS status = value ? RegSetKeyValueW(HKEY_LOCAL_MACHINE, kPolicies, name, REG_DWORD,
                                                   &*value, sizeof *value)
                                 : RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kPolicies, name);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
      ADD_FAILURE() << "cannot set the policy value " << Narrow(name) << ": error " << status;
  }

 private:
  struct Saved {
    const wchar_t* name;
    DWORD value = 0;
    bool present = false;
  };
  Saved saved_[2] = {{L"EnableLUA"}, {L"EnableVirtualization"}};
  bool changed_ = false;
};

// What a tester's Windows reads when these tests skip: they change the system's settings, which
// only a machine of the tests' own may have changed (under Wine, whose prefix is theirs).
constexpr char kOnlyOnATestMachine[] =
    "changes User Account Control settings and writes under Program Files, so it runs only on "
    "the developers' test machines; nothing is needed from you";

// The dates of the save slots that the VirtualStore tests lay down, beside those of the sample
// game: the installer's D3\SYSTEM.BIN, and the game's copies of D3's and of D6's.
const SlotDate kInstalledD3{{2001, 2, 3, 12, 5},
                            {"Saturday, February 3, 2001", "2001年2月3日", "2001年2月3日土曜日"},
                            {"12:05", "21:05", "07:05"}};
const SlotDate kCopiedD3{{2024, 3, 9, 10, 11},
                         {"Saturday, March 9, 2024", "2024年3月9日", "2024年3月9日土曜日"},
                         {"10:11", "19:11", "05:11"}};
const SlotDate kCopiedD6{{2025, 12, 24, 13, 59},
                         {"Wednesday, December 24, 2025", "2025年12月24日", "2025年12月24日水曜日"},
                         {"13:59", "22:59", "08:59"}};

// The moments of D3's officer files, and their local times as a refused Run writes them, by zone
// (UTC, Tokyo, New York): the original older or newer than the copy.
struct OfficerFileTime {
  testsupport::UtcTime written;
  const char* local[3];
};
const OfficerFileTime kOriginalOlder{
    {2001, 2, 3, 4, 5}, {"2001-02-03 04:05:00", "2001-02-03 13:05:00", "2001-02-02 23:05:00"}};
const OfficerFileTime kOriginalNewer{
    {2025, 6, 7, 8, 9}, {"2025-06-07 08:09:00", "2025-06-07 17:09:00", "2025-06-07 04:09:00"}};
const OfficerFileTime kCopy{{2024, 3, 9, 10, 11},
                            {"2024-03-09 10:11:00", "2024-03-09 19:11:00", "2024-03-09 05:11:00"}};

// The sample game's labels where the game's files are the originals, or its VirtualStore copies.
Labels OriginalsLabels() {
  Labels labels = SampleLabels();
  labels["D3"] = DatedAt("D3", kInstalledD3);
  return labels;
}

Labels CopiesLabels() {
  Labels labels = SampleLabels();
  labels["D3"] = DatedAt("D3", kCopiedD3);
  labels["D6"] = DatedAt("D6", kCopiedD6);
  return labels;
}

// A sample game installed under Program Files (x86), with the game's copies of D3's save and of
// D6's SYSTEM.BIN (a slot that only the game wrote) in the user's VirtualStore. D3's save is
// there twice: the original is another save of the same officers, with the same names, so that a
// Run on either gives the pass that the fixture's table works out, and with other bytes of its
// own beside them, so that a Run that reads one and writes the other shows.
class GameUnderProgramFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!os::win32::RunningUnderWine()) GTEST_SKIP() << kOnlyOnATestMachine;
    const std::string programFiles = KnownFolder(FOLDERID_ProgramFilesX86);
    const std::string local = KnownFolder(FOLDERID_LocalAppData);
    ASSERT_FALSE(programFiles.empty());
    ASSERT_FALSE(local.empty());
    static std::atomic<int> counter{0};
    const std::string below = programFiles.substr(2) + "\\Quillock test " +
                              std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(counter++) + "\\";
    game_ = programFiles.substr(0, 2) + below;
    store_ = local + "\\VirtualStore" + below;
    WriteGame(game_);
    testsupport::MakeFolder(store_ + "D3\\");
    testsupport::MakeFolder(store_ + "D6\\");
    const std::string save = ReadAnyFile(game_ + "D3\\BUSYO.BIN");
    WriteAnyFile(store_ + "D3\\BUSYO.BIN", save);
    WriteAnyFile(game_ + "D3\\BUSYO.BIN", OtherSave(save));
    WriteAnyFile(store_ + "D3\\SYSTEM.BIN", "");
    WriteAnyFile(store_ + "D6\\SYSTEM.BIN", "");
    testsupport::SetWriteTime(game_ + "D3\\SYSTEM.BIN", kInstalledD3.written);
    testsupport::SetWriteTime(game_ + "D3\\BUSYO.BIN", kOriginalOlder.written);
    testsupport::SetWriteTime(store_ + "D3\\BUSYO.BIN", kCopy.written);
    testsupport::SetWriteTime(store_ + "D3\\SYSTEM.BIN", kCopiedD3.written);
    testsupport::SetWriteTime(store_ + "D6\\SYSTEM.BIN", kCopiedD6.written);
    originals_ = Snapshot(game_);
    copies_ = Snapshot(store_);
    folder_.WriteSettings("[Quillbox]\r\nBaseDir=" + game_ + "\r\n");
  }
  void TearDown() override {
    if (!game_.empty()) testsupport::RemoveTree(game_);
    if (!store_.empty()) testsupport::RemoveTree(store_);
  }

  void Start() {
    session_ = std::make_unique<Session>(folder_.Start());
    ASSERT_NE(session_->Window(), nullptr);
  }

  void ExpectDone(const std::optional<Box>& box) {
    ASSERT_TRUE(box);
    EXPECT_EQ(box->message, kDone);
    session_->Press(*box, IDOK);
  }

  // The save with the same officers' names and every other byte of each record changed.
  static std::string OtherSave(std::string save) {
    for (std::size_t at = 0; at < save.size(); ++at)
      if (at % 32 >= 12) save[at] = static_cast<char>(save[at] ^ 0x5A);
    return save;
  }

  PolicyValues policies_;
  ProgramFolder folder_;
  std::string game_, store_;
  std::map<std::string, std::string> originals_, copies_;
  std::unique_ptr<Session> session_;
};

// A program (a virus scanner after the game saved) that holds the save's officer file, sharing
// nothing, from before the Run until holdFor has passed, or for good.
class HeldSave : public GameUnderProgramFiles {
 protected:
  // Virtualization as Windows has it by default (Wine's own prefix has EnableLUA 0).
  void SetUp() override {
    GameUnderProgramFiles::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    policies_.Set(L"EnableLUA", std::nullopt);
    policies_.Set(L"EnableVirtualization", 1);
    Start();
  }
  void HoldFor(std::chrono::milliseconds time) {
    held_ = os::win32::UniqueFileHandle(CreateFileW(LongForm(store_ + "D3\\BUSYO.BIN").c_str(),
                                                    GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held_);
    releaser_ = std::thread([this, time] {
      std::this_thread::sleep_for(time);
      held_.Reset();
    });
  }
  void TearDown() override {
    if (releaser_.joinable()) releaser_.join();
    GameUnderProgramFiles::TearDown();
  }

  os::win32::UniqueFileHandle held_;
  std::thread releaser_;
};

TEST_F(HeldSave, ABriefHolderIsWaitedOut) {
  auto question = session_->Run("DB", "D3");
  ASSERT_TRUE(question);
  ASSERT_NO_FATAL_FAILURE(HoldFor(std::chrono::milliseconds(500)));
  session_->Press(*question, IDYES);
  ExpectDone(session_->Process().WaitBox());
  session_->Close();
  EXPECT_TRUE(testsupport::SameBytes(ExpectedSave(copies_.at("D3\\BUSYO.BIN")),
                                     Snapshot(store_).at("D3\\BUSYO.BIN")));
}

TEST_F(HeldSave, AHolderThatStaysIsAccessDeniedNamingTheCopy) {
  auto question = session_->Run("DB", "D3");
  ASSERT_TRUE(question);
  ASSERT_NO_FATAL_FAILURE(HoldFor(std::chrono::seconds(4)));
  session_->Press(*question, IDYES);
  auto error = session_->Process().WaitBox();
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find(store_ + "D3\\BUSYO.BIN"), std::string::npos) << error->message;
  EXPECT_NE(error->message.find("(code 32)"), std::string::npos) << error->message;
  session_->Press(*error, IDOK);
  session_->Close();
  if (releaser_.joinable()) releaser_.join();
  EXPECT_EQ(ChangedFiles(copies_, Snapshot(store_)), "");
  EXPECT_EQ(ChangedFiles(originals_, Snapshot(game_)), "");
}

// A user whom the originals refuse: they belong to the administrator who installed the game and
// are not read-only. The program copies a file into the VirtualStore as the system would for the
// game, at its first write, and rewrites the copy; files that it only reads are never copied. Runs
// as the unprivileged user (ctest's e2e_tests.as_user) on the game that tools/with-foreign-game
// lays down, whose folder the known folder Program Files (x86) is set to for the test.
class VirtualStoreAsUser : public ::testing::Test {
 protected:
  static constexpr wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  static constexpr wchar_t kProgramFilesX86[] = L"ProgramFilesDir (x86)";

  void SetUp() override {
    const char* foreign = std::getenv("QUILLOCK_FOREIGN_GAME");
    if (!os::win32::RunningUnderWine()) GTEST_SKIP() << kOnlyOnATestMachine;
    if (!testsupport::RunningUnprivileged() || !foreign)
      GTEST_SKIP() << "needs a game of another user's (tools/with-foreign-game) and a user "
                      "whom file permissions bind";
    std::string unix = foreign;
    std::replace(unix.begin(), unix.end(), '/', '\\');
    game_ = "Z:" + unix + "\\";
    const std::string programFiles = game_.substr(0, game_.rfind('\\', game_.size() - 2));
    wchar_t saved[MAX_PATH] = {};
    DWORD size = sizeof saved;
    savedProgramFiles_ = RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersion, kProgramFilesX86,
                                      RRF_RT_REG_SZ, nullptr, saved, &size) == ERROR_SUCCESS;
    if (savedProgramFiles_) savedPath_ = saved;
    SetProgramFiles(Wide(programFiles));
    ASSERT_EQ(KnownFolder(FOLDERID_ProgramFilesX86), programFiles);
    policies_.Set(L"EnableLUA", std::nullopt);
    policies_.Set(L"EnableVirtualization", std::nullopt);
    // The copies go below the VirtualStore under the folder's path without its drive.
    const std::string stem = KnownFolder(FOLDERID_LocalAppData) + "\\VirtualStore";
    store_ = stem + game_.substr(2);
    storeTop_ = stem + unix.substr(0, unix.find('\\', unix.find('\\', 1) + 1));
  }
  void TearDown() override {
    if (game_.empty()) return;
    testsupport::RemoveTree(storeTop_);
    if (savedProgramFiles_)
      SetProgramFiles(savedPath_);
    else if (RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kCurrentVersion, kProgramFilesX86) !=
             ERROR_SUCCESS)
      ADD_FAILURE() << "cannot remove the known folder's value";
  }
  void SetProgramFiles(const std::wstring& path) {
    const LSTATUS status =
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, kCurrentVersion, kProgramFilesX86, REG_SZ, path.c_str(),
                        static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    ASSERT_EQ(status, ERROR_SUCCESS) << "cannot set the known folder Program Files (x86)";
  }

  PolicyValues policies_;
  std::string game_, store_, storeTop_;
  bool savedProgramFiles_ = false;
  std::wstring savedPath_;
};

TEST_F(VirtualStoreAsUser, RunCopiesOnlyTheWrittenSaveIntoTheVirtualStoreAndRewritesTheCopy) {
  const std::string save = game_ + "D3\\BUSYO.BIN";
  const DWORD attributes = GetFileAttributesW(LongForm(save).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u) << "the original is read-only";
  {
    const os::win32::UniqueFileHandle refused(CreateFileW(LongForm(save).c_str(), GENERIC_WRITE,
                                                          FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_FALSE(refused) << "this user may write the originals";
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  const auto originals = Snapshot(game_);

  // What the same Run gives on a copy of the game that nothing virtualizes.
  ProgramFolder plain;
  const std::string reference = plain.Folder() + "game\\";
  CopyTree(game_, reference);
  plain.WriteSettings("[Quillbox]\r\nBaseDir=" + reference + "\r\n");
  {
    Session session(plain.Start());
    ASSERT_NE(session.Window(), nullptr);
    auto done = session.RunConfirmed("DB", "D3");
    ASSERT_TRUE(done);
    ASSERT_EQ(done->message, kDone);
    session.Press(*done, IDOK);
    session.Close();
  }
  const std::string rewritten = ReadAnyFile(reference + "D3\\BUSYO.BIN");
  ASSERT_NE(rewritten, originals.at("D3\\BUSYO.BIN")) << "the Run changed nothing";

  ProgramFolder folder;
  folder.WriteSettings("[Quillbox]\r\nBaseDir=" + game_ + "\r\n");
  Session session(folder.Start());
  ASSERT_NE(session.Window(), nullptr);
  // The game's files were written when tools/with-foreign-game made it and belong to another
  // user, who alone could date them: the dated labels are checked for what every date holds.
  Labels labels = SampleLabels();
  for (auto& [code, label] : labels)
    if (label.dated) label = DatedSometime(code);
  ExpectLabels(session.Window(), labels);
  auto done = session.RunConfirmed("DB", "D3");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->message, kDone);
  session.Press(*done, IDOK);
  session.Close();

  // The save's officer file alone, which the Run wrote: not the scenario's files, which it only
  // read, nor the slot's SYSTEM.BIN. The copy has the original's attributes.
  EXPECT_EQ(ChangedFiles({{"D3\\BUSYO.BIN", rewritten}}, Snapshot(store_)), "");
  EXPECT_EQ(
      GetFileAttributesW(LongForm(store_ + "D3\\BUSYO.BIN").c_str()) & ~FILE_ATTRIBUTE_ARCHIVE,
      GetFileAttributesW(LongForm(save).c_str()) & ~FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(ChangedFiles(originals, Snapshot(game_)), "");
}

// A Run in which no record of the save changes writes nothing, so nothing is copied: DC, as the
// game sees it, is a copy in the VirtualStore that carries D0's own names.
TEST_F(VirtualStoreAsUser, RunThatChangesNoRecordCopiesNothing) {
  const auto originals = Snapshot(game_);
  testsupport::MakeFolder(store_ + "DC\\");
  WriteAnyFile(store_ + "DC\\BUSYO.BIN", originals.at("D0\\BUSYO.BIN"));
  const auto copies = Snapshot(store_);

  ProgramFolder folder;
  folder.WriteSettings("[Quillbox]\r\nBaseDir=" + game_ + "\r\n");
  Session session(folder.Start());
  ASSERT_NE(session.Window(), nullptr);
  auto done = session.RunConfirmed("DC", "D0");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->message, kDone);
  session.Press(*done, IDOK);
  session.Close();

  EXPECT_EQ(ChangedFiles(copies, Snapshot(store_)), "");
  EXPECT_EQ(ChangedFiles(originals, Snapshot(game_)), "");
}

// A program's compatibility flags (the value named by its path under AppCompatFlags\Layers) for
// the length of a test; then the value is removed, with the keys that setting it made. The
// program's path is the test's own, so no value of that name was there before.
class CompatibilityFlags {
 public:
  CompatibilityFlags(HKEY hive, const std::string& program, const wchar_t* flags)
      : hive_(hive), program_(Wide(program)) {
    for (Key& key : keys_) {
      HKEY opened = nullptr;
      key.existed = RegOpenKeyExW(hive_, key.path, 0, KEY_READ, &opened) == ERROR_SUCCESS;
      if (key.existed) RegCloseKey(opened);  // unchecked: only its presence was asked
    }
    const LSTATUS status = RegSetKeyValueW(
        hive_, keys_[1].path, program_.c_str(), REG_SZ, flags,
        static_cast<DWORD>((std::wstring_view(flags).size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) ADD_FAILURE() << "cannot set the flags: error " << status;
  }
  ~CompatibilityFlags() {
    LSTATUS status = RegDeleteKeyValueW(hive_, keys_[1].path, program_.c_str());
    for (int i = 1; i >= 0 && status == ERROR_SUCCESS; --i)
      if (!keys_[i].existed) status = RegDeleteKeyW(hive_, keys_[i].path);
    if (status != ERROR_SUCCESS) ADD_FAILURE() << "cannot remove the flags: error " << status;
  }
  CompatibilityFlags(const CompatibilityFlags&) = delete;
  CompatibilityFlags& operator=(const CompatibilityFlags&) = delete;

 private:
  struct Key {
    const wchar_t* path;
    bool existed = false;
  };
  HKEY hive_;
  std::wstring program_;
  Key keys_[2] = {{L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags"},
                  {L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers"}};
};

// The game of GameUnderProgramFiles with its program, under the system's policy values and the
// program's compatibility flags. With User Account Control or its virtualization off, nothing is
// virtualized: the game's files are the originals. With both on (Windows' default), a game that
// runs elevated (set to run as administrator, or in an operating-system mode for an account that
// can elevate, as Wine's is) is never virtualized either: its files are the originals, whatever
// copies an earlier unelevated run left; any other game's are its copies. Where the file that
// the flags say the game does not use was written later than the one it uses, the flags are not
// the whole story (a shortcut set to run as administrator, a launcher): Run is refused, naming
// both with their times. Every row checks the labels, a Run and what the Run changed.
struct GameCase {
  const char* label;
  std::optional<DWORD> enableLua;             // nullopt: absent, Windows' default (on)
  std::optional<DWORD> enableVirtualization;  // the same
  bool allUsers;                              // the machine's flags instead of the player's
  const wchar_t* flags;                       // nullptr: none
  bool originalNewer;                         // the original D3\BUSYO.BIN written after its copy
  const char* uses;                           // "originals" or "copies": what the labels show
  const char* runChanges;                     // "original", "copy", or nullptr: refused
};

void PrintTo(const GameCase& c, std::ostream* out) { *out << c.label; }

class WhatTheGameUses : public GameUnderProgramFiles,
                        public ::testing::WithParamInterface<GameCase> {
 protected:
  void SetUp() override {
    GameUnderProgramFiles::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    policies_.Set(L"EnableLUA", GetParam().enableLua);
    policies_.Set(L"EnableVirtualization", GetParam().enableVirtualization);
    program_ = game_ + "GAME.EXE";
    WriteAnyFile(program_, "MZ");
    original_ = GetParam().originalNewer ? kOriginalNewer : kOriginalOlder;
    testsupport::SetWriteTime(game_ + "D3\\BUSYO.BIN", original_.written);
    originals_ = Snapshot(game_);
  }

  std::string program_;
  OfficerFileTime original_;
};

TEST_P(WhatTheGameUses, DecidesTheLabelsAndWhatRunChanges) {
  const GameCase& c = GetParam();
  std::optional<CompatibilityFlags> flags;
  if (c.flags)
    flags.emplace(c.allUsers ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, program_, c.flags);
  Start();
  ExpectLabels(session_->Window(),
               std::string(c.uses) == "copies" ? CopiesLabels() : OriginalsLabels());
  const std::optional<Box> box = session_->RunConfirmed("DB", "D3");
  ASSERT_TRUE(box);
  if (c.runChanges) {
    EXPECT_EQ(box->message, kDone);
  } else {
    // The times as text in the zones the tests know; elsewhere only that a time follows.
    const auto zone = testsupport::KnownZone();
    const std::string original = zone ? original_.local[static_cast<int>(*zone)] : "20";
    const std::string copy = zone ? kCopy.local[static_cast<int>(*zone)] : "20";
    for (const std::string& named :
         {game_ + "D3\\BUSYO.BIN\" written " + original,
          store_ + "D3\\BUSYO.BIN\" (the VirtualStore copy) written " + copy,
          std::string("compatibility settings")})
      EXPECT_NE(box->message.find(named), std::string::npos) << named << "\n" << box->message;
  }
  session_->Press(*box, IDOK);
  session_->Close();
  const std::string changes = c.runChanges ? c.runChanges : "";
  const auto originals = Snapshot(game_);
  const auto copies = Snapshot(store_);
  EXPECT_EQ(ChangedFiles(originals_, originals), changes == "original" ? "D3\\BUSYO.BIN" : "");
  EXPECT_EQ(ChangedFiles(copies_, copies), changes == "copy" ? "D3\\BUSYO.BIN" : "");
  if (changes == "original") {
    EXPECT_TRUE(testsupport::SameBytes(ExpectedSave(originals_.at("D3\\BUSYO.BIN")),
                                       originals.at("D3\\BUSYO.BIN")));
  }
  if (changes == "copy") {
    EXPECT_TRUE(testsupport::SameBytes(ExpectedSave(copies_.at("D3\\BUSYO.BIN")),
                                       copies.at("D3\\BUSYO.BIN")));
  }
}

constexpr std::optional<DWORD> kAbsent = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Table, WhatTheGameUses,
    ::testing::Values(
        GameCase{"virtualization_on", kAbsent, 1, false, nullptr, false, "copies", "copy"},
        GameCase{"virtualization_off", 1, 0, false, nullptr, false, "originals", "original"},
        GameCase{"uac_off", 0, kAbsent, false, nullptr, false, "originals", "original"},
        GameCase{"run_as_admin_by_the_player", kAbsent, 1, false, L"~ RUNASADMIN", true,
                 "originals", "original"},
        GameCase{"run_as_admin_for_all_users", kAbsent, 1, true, L"WINXPSP3 RUNASADMIN", true,
                 "originals", "original"},
        GameCase{"windows_xp_mode", kAbsent, 1, false, L"~ WINXPSP3", true, "originals",
                 "original"},
        GameCase{"display_flags_only", kAbsent, 1, false, L"~ HIGHDPIAWARE", false, "copies",
                 "copy"},
        GameCase{"no_flags_original_newer", kAbsent, 1, false, nullptr, true, "copies", nullptr},
        GameCase{"run_as_admin_copy_newer", kAbsent, 1, false, L"~ RUNASADMIN", false, "originals",
                 nullptr}),
    [](const ::testing::TestParamInfo<GameCase>& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace e2e
