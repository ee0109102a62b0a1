// Where the game's files are as the game sees them: the VirtualStore rule as a table, the OS
// layer's calls going through it, and programs that hold a record file for a moment.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "os/Os.h"
#include "os/Paths.h"
#include "os/gameview/VirtualStore.h"
#include "tests/common/TestSupport.h"

namespace {

using os::FileError;
using os::virtualstore::View;
using testsupport::TempFolder;
using namespace std::chrono_literals;

const std::string kStore = "C:\\Users\\Player\\AppData\\Local\\VirtualStore";

View SystemLikeView() {
  return View{{"C:\\Program Files", "C:\\Program Files (x86)", "C:\\Windows", "C:\\ProgramData\\"},
              kStore};
}

// ---- The rule ----

struct MappingCase {
  const char* label;
  std::string path;
  std::optional<std::string> copy;  // nullopt: the system never virtualizes the file
};

void PrintTo(const MappingCase& c, std::ostream* out) { *out << c.label; }

class VirtualStoreMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(VirtualStoreMapping, GivesTheCopyWhereTheSystemVirtualizes) {
  EXPECT_EQ(os::virtualstore::CopyPathOf(GetParam().path, SystemLikeView()), GetParam().copy);
}

const std::string kLongTail = [] {
  std::string tail;
  for (int i = 0; i < 8; ++i) tail += "\\" + std::string(40, static_cast<char>('a' + i));
  return tail + "\\BUSYO.BIN";
}();

INSTANTIATE_TEST_SUITE_P(
    Table, VirtualStoreMapping,
    ::testing::Values(
        MappingCase{"program_files_x86", "C:\\Program Files (x86)\\Game\\D3\\BUSYO.BIN",
                    kStore + "\\Program Files (x86)\\Game\\D3\\BUSYO.BIN"},
        MappingCase{"program_files", "C:\\Program Files\\Game\\DA\\RBNAM.BIN",
                    kStore + "\\Program Files\\Game\\DA\\RBNAM.BIN"},
        MappingCase{"windows", "C:\\Windows\\Game\\D0\\SYSTEM.BIN",
                    kStore + "\\Windows\\Game\\D0\\SYSTEM.BIN"},
        MappingCase{"program_data_root_given_with_separator", "C:\\ProgramData\\Game\\Quillock.ini",
                    kStore + "\\ProgramData\\Game\\Quillock.ini"},
        MappingCase{"outside_every_root", "C:\\Games\\D3\\BUSYO.BIN", std::nullopt},
        MappingCase{"another_drive", "D:\\Program Files (x86)\\Game\\D3\\BUSYO.BIN", std::nullopt},
        MappingCase{"network_path", "\\\\server\\share\\Program Files (x86)\\Game\\BUSYO.BIN",
                    std::nullopt},
        MappingCase{"network_path_long_form",
                    "\\\\?\\UNC\\server\\share\\Program Files\\Game\\BUSYO.BIN", std::nullopt},
        MappingCase{"a_root_name_that_goes_on", "C:\\Program Files (x86)Old\\Game\\BUSYO.BIN",
                    std::nullopt},
        MappingCase{"another_root_begins_the_same", "C:\\Program FilesX\\BUSYO.BIN", std::nullopt},
        MappingCase{"the_root_itself", "C:\\Program Files (x86)\\", std::nullopt},
        // Compared ignoring case; the copy keeps the path's own spelling.
        MappingCase{"other_letter_case", "c:\\PROGRAM FILES (X86)\\game\\d3\\busyo.bin",
                    kStore + "\\PROGRAM FILES (X86)\\game\\d3\\busyo.bin"},
        MappingCase{"long_form", "\\\\?\\C:\\Program Files (x86)\\Game\\D3\\BUSYO.BIN",
                    kStore + "\\Program Files (x86)\\Game\\D3\\BUSYO.BIN"},
        MappingCase{"device_form", "\\\\.\\C:\\Program Files (x86)\\Game\\D3\\BUSYO.BIN",
                    kStore + "\\Program Files (x86)\\Game\\D3\\BUSYO.BIN"},
        MappingCase{"device_form_network_path",
                    "\\\\.\\UNC\\server\\share\\Program Files\\Game\\BUSYO.BIN", std::nullopt},
        MappingCase{"a_device", "\\\\.\\C:", std::nullopt},
        MappingCase{"slashes_and_doubled_separators",
                    "C:/Program Files (x86)\\\\Game//D3/BUSYO.BIN",
                    kStore + "\\Program Files (x86)\\Game\\D3\\BUSYO.BIN"},
        MappingCase{"long_path", "C:\\Program Files (x86)" + kLongTail,
                    kStore + "\\Program Files (x86)" + kLongTail},
        MappingCase{
            "japanese_names",
            "C:\\Program Files (x86)\\\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\\D3\\BUSYO.BIN",
            kStore + "\\Program Files (x86)\\\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\\D3\\BUSYO.BIN"},
        // Executable kinds are never virtualized, whatever their letter case.
        MappingCase{"program_file", "C:\\Program Files (x86)\\Game\\GAME.EXE", std::nullopt},
        MappingCase{"library", "C:\\Program Files (x86)\\Game\\Sound.Dll", std::nullopt},
        MappingCase{"batch_file", "C:\\Windows\\Game\\start.bat", std::nullopt},
        MappingCase{"executable_name_inside", "C:\\Program Files\\Game\\GAME.EXE.BAK",
                    kStore + "\\Program Files\\Game\\GAME.EXE.BAK"}),
    [](const ::testing::TestParamInfo<MappingCase>& p) { return std::string(p.param.label); });

TEST(VirtualStoreMapping, NothingIsVirtualizedWhereVirtualizationIsOff) {
  const View off{{}, kStore};
  EXPECT_EQ(os::virtualstore::CopyPathOf("C:\\Program Files (x86)\\Game\\D3\\BUSYO.BIN", off),
            std::nullopt);
}

TEST(VirtualStoreMapping, RootsWithLettersBeyondAsciiMatchInEitherCase) {
  // Folders that an administrator moved to a place of their own naming.
  const View view{{"D:\\\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B",                  // Игры
                   "E:\\\xEF\xBC\xA7\xEF\xBD\x81\xEF\xBD\x8D\xEF\xBD\x85",  // Ｇａｍｅ
                   "F:\\\xC3\x89quipe"},                                    // Équipe
                  kStore};
  EXPECT_TRUE(os::virtualstore::CopyPathOf("d:\\\xD0\xB8\xD0\xB3\xD1\x80\xD1\x8B\\x.BIN", view));
  EXPECT_TRUE(os::virtualstore::CopyPathOf(
      "e:\\\xEF\xBC\xA7\xEF\xBC\xA1\xEF\xBC\xAD\xEF\xBC\xA5\\x.BIN", view));  // ＧＡＭＥ
  EXPECT_TRUE(os::virtualstore::CopyPathOf("f:\\\xC3\xA9QUIPE\\x.BIN", view));
  EXPECT_FALSE(os::virtualstore::CopyPathOf("f:\\Equipe\\x.BIN", view));  // no accent, no match
}

// The look-ups that FileToUse makes, in order: "file " or "folders in " and the path.
struct RecordedLookups {
  std::vector<std::string> asked;
  std::set<std::string> files;
  std::map<std::string, std::vector<std::string>> folders;  // the folders in each folder
  os::virtualstore::Lookups Make(os::virtualstore::FoldersSeen* seen) {
    return {[this](const std::string& path) {
              asked.push_back("file " + path);
              return files.count(path) > 0;
            },
            [this](const std::string& path) -> std::optional<std::vector<std::string>> {
              asked.push_back("folders in " + path);
              const auto found = folders.find(path);
              if (found == folders.end()) return std::nullopt;
              return found->second;
            },
            seen};
  }
};

TEST(VirtualStoreMapping, TheGameReadsTheCopyOnlyWhereOneExists) {
  const std::string given = "C:\\PROGRA~2\\Game\\D3\\SYSTEM.BIN";
  const std::string original = "C:\\Program Files (x86)\\Game\\D3\\SYSTEM.BIN";
  const std::string copy = kStore + "\\Program Files (x86)\\Game\\D3\\SYSTEM.BIN";
  RecordedLookups lookups;
  lookups.files = {copy};
  auto use = os::virtualstore::FileToUse(given, original, SystemLikeView(), lookups.Make(nullptr));
  EXPECT_EQ(use.used, copy);
  EXPECT_EQ(use.copy, copy);
  EXPECT_EQ(lookups.asked, std::vector<std::string>{"file " + copy});

  lookups.files.clear();
  use = os::virtualstore::FileToUse(given, original, SystemLikeView(), lookups.Make(nullptr));
  EXPECT_EQ(use.used, given) << "errors name the path as the caller gave it";
  EXPECT_EQ(use.copy, copy) << "where the game would make its copy";

  lookups.asked.clear();
  use = os::virtualstore::FileToUse("C:\\Games\\D3\\SYSTEM.BIN", "C:\\Games\\D3\\SYSTEM.BIN",
                                    SystemLikeView(), lookups.Make(nullptr));
  EXPECT_EQ(use.used, "C:\\Games\\D3\\SYSTEM.BIN");
  EXPECT_EQ(use.copy, std::nullopt);
  EXPECT_TRUE(lookups.asked.empty()) << "a game outside the virtualized folders costs no look-up";
}

// A burst of file tests (the slot lists' refresh) lists each of the copies' folders once, from the
// one below the virtualized folder's: a game with no VirtualStore folder costs one look-up for
// that folder, not one per file, and a game with copies one list of its folder.
TEST(VirtualStoreMapping, ABurstLooksUpEachFolderOnceAndEveryFile) {
  const std::string game = "C:\\Program Files (x86)\\Game\\";
  const std::string copies = kStore + "\\Program Files (x86)\\Game\\";
  auto use = [&](RecordedLookups& lookups, os::virtualstore::FoldersSeen& seen,
                 const std::string& below) {
    return os::virtualstore::FileToUse(game + below, game + below, SystemLikeView(),
                                       lookups.Make(&seen))
        .used;
  };
  RecordedLookups none;  // copies of other games only
  none.folders = {{kStore, {"Program Files (x86)"}}, {kStore + "\\Program Files (x86)", {"Other"}}};
  os::virtualstore::FoldersSeen seen;
  for (const char* below : {"DA\\BUSYO.BIN", "D3\\SYSTEM.BIN", "D3\\SYSTEM.BIN", "D5\\SYSTEM.BIN"})
    EXPECT_EQ(use(none, seen, below), game + below);
  const std::string gameCopies = copies.substr(0, copies.size() - 1);
  EXPECT_EQ(none.asked, std::vector<std::string>{"folders in " + gameCopies});

  RecordedLookups some;
  some.folders = {{gameCopies, {"d3", "Saves"}}, {copies + "D3", {}}};
  some.files = {copies + "D3\\SYSTEM.BIN", copies + "Saves\\Old\\D0\\SYSTEM.BIN"};
  seen.clear();
  EXPECT_EQ(use(some, seen, "D3\\SYSTEM.BIN"), copies + "D3\\SYSTEM.BIN");
  EXPECT_EQ(use(some, seen, "D3\\SYSTEM.BIN"), copies + "D3\\SYSTEM.BIN");
  EXPECT_EQ(use(some, seen, "D3\\BUSYO.BIN"), game + "D3\\BUSYO.BIN");
  EXPECT_EQ(use(some, seen, "D5\\SYSTEM.BIN"), game + "D5\\SYSTEM.BIN");
  EXPECT_EQ(use(some, seen, "GAME.INI"), game + "GAME.INI");
  // Deeper down, each folder on the way is listed.
  EXPECT_EQ(use(some, seen, "Saves\\Old\\D0\\SYSTEM.BIN"), game + "Saves\\Old\\D0\\SYSTEM.BIN");
  EXPECT_EQ(some.asked, (std::vector<std::string>{
                            "folders in " + gameCopies, "file " + copies + "D3\\SYSTEM.BIN",
                            "file " + copies + "D3\\SYSTEM.BIN", "file " + copies + "D3\\BUSYO.BIN",
                            "file " + copies + "GAME.INI", "folders in " + copies + "Saves"}));
}

// Names compare as Windows compares them: the letters of every script that folder names are
// written in fold to their capitals, Greek with tonos and Ukrainian Ґ too; letters that only look
// alike, or whose capital is another's (final sigma, dotless i, long s), do not.
TEST(NameComparison, FoldsLetterCaseAsWindowsDoes) {
  const std::pair<const char*, const char*> same[] = {
      {"\xCE\x86\xCE\x88\xCE\x89\xCE\x8A\xCE\x8C\xCE\x8E\xCE\x8F",   // ΆΈΉΊΌΎΏ
       "\xCE\xAC\xCE\xAD\xCE\xAE\xCE\xAF\xCF\x8C\xCF\x8D\xCF\x8E"},  // άέήίόύώ
      {"\xD2\x90", "\xD2\x91"},                                      // Ґ ґ
      {"\xCE\xA3\xCE\xA9", "\xCF\x83\xCF\x89"},                      // ΣΩ σω
      {"\xD0\x81\xD0\x98", "\xD1\x91\xD0\xB8"},                      // ЁИ ёи
      {"\xC3\x89quipe", "\xC3\xA9QUIPE"},                            // Équipe
      {"\xC5\x81\xC5\xB9", "\xC5\x82\xC5\xBA"}};                     // ŁŹ łź
  for (const auto& [a, b] : same) EXPECT_TRUE(os::SameName(a, b)) << a << " / " << b;
  const std::pair<const char*, const char*> different[] = {
      {"\xCE\xA3", "\xCF\x82"},  // Σ and final ς
      {"I", "\xC4\xB1"},         // dotless ı
      {"S", "\xC5\xBF"},         // long ſ
      {"\xD2\x90", "\xD0\x93"},  // Ґ and Г
      {"\xCE\x86", "\xCE\x91"},  // Ά and Α
      {"Game", "Gam"}};
  for (const auto& [a, b] : different) EXPECT_FALSE(os::SameName(a, b)) << a << " / " << b;
}

// A path taken as it is must be exactly what the system would make of it: anything the system
// would change (a short name, a dropped dot, a "..", a device) goes to the system first, or a
// game under Program Files spelled that way would be taken for one elsewhere.
TEST(VirtualStoreMapping, OnlyAPathInItsFullFormIsComparedWithoutTheSystem) {
  for (const char* path :
       {"C:\\Program Files (x86)\\Game\\D3\\BUSYO.BIN", "d:\\Games\\x.BIN",
        "C:\\\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\\D3\\SYSTEM.BIN", "C:\\a.b.c\\CONSOLE.BIN",
        "C:\\Games\\COMX\\x.BIN", "C:\\Games\\.hidden\\x.BIN",
        // Names that only begin like a device's.
        "C:\\Games\\NULL.BIN", "C:\\Games\\COM10.BIN", "C:\\Games\\AUX1\\x.BIN",
        "C:\\Games\\CONINX.BIN", "C:\\Games\\COM\xC2\xB9\xC2\xB9.BIN", "C:\\Games\\x CON.BIN"})
    EXPECT_TRUE(os::AlreadyFull(path)) << path;
  for (const char* path : {"",
                           "C:",
                           "C:\\",
                           "Game\\D3\\BUSYO.BIN",
                           "\\Games\\x.BIN",
                           "C:Games\\x.BIN",
                           "\\\\server\\share\\x.BIN",
                           "\\\\?\\C:\\Games\\x.BIN",
                           "C:/Program Files (x86)/Game/x.BIN",
                           "C:\\PROGRA~2\\Game\\x.BIN",
                           "C:\\Program Files (x86).\\Game\\x.BIN",
                           "C:\\Program Files (x86) \\Game\\x.BIN",
                           "C:\\Games\\..\\Program Files\\x.BIN",
                           "C:\\Games\\.\\x.BIN",
                           "C:\\Games\\\\x.BIN",
                           "C:\\Games\\D3\\",
                           "C:\\Games\\x.BIN:s",
                           "C:\\Games\\NUL",
                           "C:\\Games\\con.txt",
                           "C:\\Games\\COM1",
                           "C:\\Games\\lpt9.BIN",
                           "C:\\Games\\CON .txt",
                           "C:\\Games\\NUL  .BIN",
                           "C:\\Games\\COM\xC2\xB9",
                           "C:\\Games\\lpt\xC2\xB3.BIN",
                           "C:\\Games\\CONIN$",
                           "C:\\Games\\conout$.txt",
                           "\\\\.\\C:\\Games\\x.BIN"})
    EXPECT_FALSE(os::AlreadyFull(path)) << path;
}

// ---- A game set to run as administrator ----

struct ElevatedCase {
  const char* label;
  std::string program;  // set to run as administrator
  std::string path;     // a file of the game
  bool virtualized;
};

void PrintTo(const ElevatedCase& c, std::ostream* out) { *out << c.label; }

class ElevatedGame : public ::testing::TestWithParam<ElevatedCase> {};

TEST_P(ElevatedGame, UsesTheOriginalsWhereAProgramInAFolderOfTheGameRunsAsAdministrator) {
  View view = SystemLikeView();
  view.programsUsingOriginals = {"C:\\Program Files (x86)\\Other\\OTHER.EXE", GetParam().program};
  const auto copy = os::virtualstore::CopyPathOf(GetParam().path, view);
  EXPECT_EQ(copy.has_value(), GetParam().virtualized) << copy.value_or("no copy");
  // Without the flag, every file of the table is virtualized.
  EXPECT_TRUE(os::virtualstore::CopyPathOf(GetParam().path, SystemLikeView()));
}

const std::string kGame = "C:\\Program Files (x86)\\Maker\\Game\\";

INSTANTIATE_TEST_SUITE_P(
    Table, ElevatedGame,
    ::testing::Values(
        ElevatedCase{"program_in_the_game_folder", kGame + "GAME.EXE", kGame + "D3\\BUSYO.BIN",
                     false},
        ElevatedCase{"program_beside_the_file", kGame + "D3\\SAVE.EXE", kGame + "D3\\BUSYO.BIN",
                     false},
        ElevatedCase{"program_in_a_folder_above_inside_the_root",
                     "C:\\Program Files (x86)\\Maker\\LAUNCH.EXE", kGame + "D3\\BUSYO.BIN", false},
        ElevatedCase{"other_letter_case", "c:\\program files (x86)\\maker\\game\\Game.exe",
                     kGame + "D3\\BUSYO.BIN", false},
        ElevatedCase{"program_in_the_virtualized_folder_itself",
                     "C:\\Program Files (x86)\\SETUP.EXE", kGame + "D3\\BUSYO.BIN", true},
        ElevatedCase{"program_outside_the_root", "C:\\Games\\Maker\\Game\\GAME.EXE",
                     kGame + "D3\\BUSYO.BIN", true},
        ElevatedCase{"program_of_the_same_name_elsewhere",
                     "C:\\Program Files\\Maker\\Game\\GAME.EXE", kGame + "D3\\BUSYO.BIN", true},
        ElevatedCase{"program_in_a_folder_below_the_game_folder", kGame + "bin\\GAME.EXE",
                     kGame + "D3\\BUSYO.BIN", true},
        ElevatedCase{"folder_name_that_goes_on", "C:\\Program Files (x86)\\Maker\\Game2\\GAME.EXE",
                     kGame + "D3\\BUSYO.BIN", true},
        ElevatedCase{"not_a_program", kGame + "GAME.BAT", kGame + "D3\\BUSYO.BIN", true},
        ElevatedCase{"program_name_inside", kGame + "GAME.EXE.LNK", kGame + "D3\\BUSYO.BIN", true},
        ElevatedCase{"file_in_the_game_folder", kGame + "GAME.EXE", kGame + "GAME.INI", false},
        ElevatedCase{"long_form_path", kGame + "GAME.EXE", "\\\\?\\" + kGame + "D3\\BUSYO.BIN",
                     false}),
    [](const ::testing::TestParamInfo<ElevatedCase>& p) { return std::string(p.param.label); });

// ---- The player's VirtualStore where this program runs as another account ----

struct DesktopCase {
  const char* label;
  std::string ownSid;
  os::virtualstore::DesktopUser desktop;
  std::optional<std::string> localAppData;  // nullopt: this program's own account's
};

void PrintTo(const DesktopCase& c, std::ostream* out) { *out << c.label; }

class DesktopUsersFolder : public ::testing::TestWithParam<DesktopCase> {};

TEST_P(DesktopUsersFolder, IsThePlayersWhereThisProgramRunsAsAnotherAccount) {
  EXPECT_EQ(os::virtualstore::DesktopUsersLocalAppData(GetParam().ownSid, GetParam().desktop),
            GetParam().localAppData);
}

const std::string kAdmin = "S-1-5-21-1-2-3-500", kPlayer = "S-1-5-21-1-2-3-1001";
const std::string kProfile = "C:\\Users\\Player";

INSTANTIATE_TEST_SUITE_P(
    Table, DesktopUsersFolder,
    ::testing::Values(
        DesktopCase{"same_account", kPlayer, {kPlayer, true, kProfile, ""}, std::nullopt},
        DesktopCase{"another_account",
                    kAdmin,
                    {kPlayer, true, kProfile, "%USERPROFILE%\\AppData\\Local"},
                    kProfile + "\\AppData\\Local"},
        DesktopCase{"variable_in_other_letter_case",
                    kAdmin,
                    {kPlayer, true, kProfile + "\\", "%UserProfile%\\AppData\\Local"},
                    kProfile + "\\AppData\\Local"},
        DesktopCase{"no_shell_folder_value",
                    kAdmin,
                    {kPlayer, true, kProfile, ""},
                    kProfile + "\\AppData\\Local"},
        DesktopCase{"folder_moved_elsewhere",
                    kAdmin,
                    {kPlayer, true, "", "D:\\Player\\Local\\"},
                    "D:\\Player\\Local"},
        DesktopCase{"no_desktop_user", kAdmin, {"", false, "", ""}, std::nullopt},
        DesktopCase{"own_account_unknown", "", {kPlayer, true, kProfile, ""}, std::nullopt},
        DesktopCase{"hive_not_readable", kAdmin, {kPlayer, false, kProfile, ""}, std::nullopt},
        DesktopCase{"no_profile",
                    kAdmin,
                    {kPlayer, true, "", "%USERPROFILE%\\AppData\\Local"},
                    std::nullopt},
        DesktopCase{"another_variable",
                    kAdmin,
                    {kPlayer, true, kProfile, "%HOMEDRIVE%\\Local"},
                    std::nullopt},
        DesktopCase{
            "relative_folder", kAdmin, {kPlayer, true, kProfile, "AppData\\Local"}, std::nullopt}),
    [](const ::testing::TestParamInfo<DesktopCase>& p) { return std::string(p.param.label); });

// ---- The OS layer's calls, given a view whose protected folder is a scratch folder ----

class GameFilesInAProtectedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::MakeFolder(game_ + "D3\\");
    testsupport::MakeFolder(game_ + "D5\\");
    os::virtualstore::OverrideView(view_);
  }
  void TearDown() override { os::virtualstore::OverrideView(std::nullopt); }

  // Writes the game's own copy of a file of the game folder into the VirtualStore.
  std::string WriteCopy(const std::string& below, const std::string& bytes) {
    const std::string copy = *os::virtualstore::CopyPathOf(game_ + below, view_);
    testsupport::MakeFolder(copy.substr(0, copy.find_last_of('\\') + 1));
    testsupport::WriteFile(copy, bytes);
    return copy;
  }

  TempFolder dir_;
  std::string game_ = dir_.Path() + "Program Files (x86)\\Game\\";
  View view_{{dir_.Path() + "Program Files (x86)"}, dir_.Path() + "VirtualStore"};
};

TEST_F(GameFilesInAProtectedFolder, EveryCallOnAGameFileUsesTheCopyWhereOneExists) {
  testsupport::WriteFile(game_ + "D3\\BUSYO.BIN", "original");
  testsupport::WriteFile(game_ + "D3\\SYSTEM.BIN", "");
  testsupport::SetWriteTime(game_ + "D3\\SYSTEM.BIN", {2001, 2, 3, 4, 5});
  const std::string busyo = WriteCopy("D3\\BUSYO.BIN", "the game's copy");
  const std::string system = WriteCopy("D3\\SYSTEM.BIN", "");
  testsupport::SetWriteTime(system, {2024, 3, 9, 10, 11});
  WriteCopy("D5\\SYSTEM.BIN", "");  // saved by the game alone

  EXPECT_TRUE(os::FileExists(game_ + "D5\\SYSTEM.BIN"));
  EXPECT_FALSE(os::FileExists(game_ + "D5\\BUSYO.BIN"));
  const auto written = os::LastWriteTime(game_ + "D3\\SYSTEM.BIN");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->year, 2024);
  EXPECT_EQ(written->minute, 11);
  {
    os::File file = os::File::OpenExistingReadWrite(game_ + "D3\\BUSYO.BIN");
    std::string read(15, '\0');
    ASSERT_EQ(file.ReadAt(0, read.data(), read.size()), read.size());
    EXPECT_EQ(read, "the game's copy");
    file.WriteAt(0, "THE", 3);
    file.Close();
  }
  EXPECT_EQ(testsupport::ReadFile(busyo), "THE game's copy");
  // The originals stay as they were.
  EXPECT_EQ(testsupport::ReadFile(game_ + "D3\\BUSYO.BIN"), "original");
  EXPECT_EQ(testsupport::ReadFile(game_ + "D3\\SYSTEM.BIN"), "");
}

// The settings file and the test bundle's files are the program's own, which the system never
// virtualizes for it: they are read and written where they are, copy or not.
TEST_F(GameFilesInAProtectedFolder, TheProgramsOwnFilesAreUsedWhereTheyAre) {
  testsupport::WriteFile(game_ + "Quillock.ini", "original");
  const std::string copy = WriteCopy("Quillock.ini", "a copy");
  std::string read;
  ASSERT_TRUE(os::ReadWholeFile(game_ + "Quillock.ini", read, 1 << 20));
  EXPECT_EQ(read, "original");
  os::WriteFileAtomically(game_ + "Quillock.ini", "rewritten");
  EXPECT_EQ(testsupport::ReadFile(game_ + "Quillock.ini"), "rewritten");
  EXPECT_EQ(testsupport::ReadFile(copy), "a copy");

  // A file that is only in the VirtualStore is not there for them.
  const std::string alone = WriteCopy("D5\\report.txt", "a copy");
  EXPECT_FALSE(os::ReadWholeFile(game_ + "D5\\report.txt", read, 1 << 20));
  os::WriteFileAtomically(game_ + "D5\\report.txt", "new");
  EXPECT_EQ(testsupport::ReadFile(game_ + "D5\\report.txt"), "new");
  EXPECT_EQ(testsupport::ReadFile(alone), "a copy");
}

// ---- Paths spelled as a hand-edited folder setting may spell them ----

// The game's folder as the settings give it, spelled with "/", ".\" or "..\" parts: every call
// takes it as the system resolves it, the VirtualStore rule too (which finds the copy only from
// the resolved path), or none would.
enum class Spelling { Slashes, DotParts, DotDotParts };

struct PathFormCase {
  const char* label;
  Spelling spelling;
  bool virtualized;  // a copy in the VirtualStore, which the calls on game files use
};

void PrintTo(const PathFormCase& c, std::ostream* out) { *out << c.label; }

// below (a path below the scratch folder that names D3\BUSYO.BIN) as spelled.
std::string Spelled(std::string below, Spelling spelling) {
  switch (spelling) {
    case Spelling::Slashes:
      for (char& c : below)
        if (c == '\\') c = '/';
      return below;
    case Spelling::DotParts:
      for (std::size_t at = below.find('\\'); at != std::string::npos;
           at = below.find('\\', at + 3))
        below.replace(at, 1, "\\.\\");
      return below;
    case Spelling::DotDotParts:
      return below.replace(below.find("\\D3\\"), 4, "\\D3\\..\\D3\\");
  }
  return below;
}

class PathForms : public ::testing::TestWithParam<PathFormCase> {
 protected:
  void TearDown() override { os::virtualstore::OverrideView(std::nullopt); }
};

TEST_P(PathForms, EveryCallTakesThePathAsTheSystemResolvesIt) {
  const PathFormCase& c = GetParam();
  TempFolder dir;
  const std::string below = "Program Files (x86)\\Game\\D3\\BUSYO.BIN";
  testsupport::MakeFolder(dir.Path() + "Program Files (x86)\\Game\\D3\\");
  const std::string original = dir.Path() + below;
  const std::string given = dir.Path() + Spelled(below, c.spelling);
  ASSERT_NE(given, original);
  testsupport::WriteFile(original, "original");
  testsupport::SetWriteTime(original, {2001, 2, 3, 4, 5});
  std::string gameFile = original;
  if (c.virtualized) {
    const View view{{dir.Path() + "Program Files (x86)"}, dir.Path() + "VirtualStore"};
    gameFile = *os::virtualstore::CopyPathOf(original, view);
    testsupport::MakeFolder(gameFile.substr(0, gameFile.find_last_of('\\') + 1));
    testsupport::WriteFile(gameFile, "the copy");
    testsupport::SetWriteTime(gameFile, {2024, 3, 9, 10, 11});
    os::virtualstore::OverrideView(view);
  }

  EXPECT_EQ(os::ProbeFile(given), os::PathKind::File);
  const auto written = os::LastWriteTime(given);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->year, c.virtualized ? 2024 : 2001);
  {
    os::File file = os::File::OpenExistingReadWrite(given);
    file.WriteAt(0, "THE", 3);
    file.Close();
  }
  EXPECT_EQ(testsupport::ReadFile(gameFile), c.virtualized ? "THE copy" : "THEginal");
  // The program's own files: where they are.
  std::string read;
  ASSERT_TRUE(os::ReadWholeFile(given, read, 1 << 20));
  EXPECT_EQ(read, testsupport::ReadFile(original));
  os::WriteFileAtomically(given, "rewritten");
  EXPECT_EQ(testsupport::ReadFile(original), "rewritten");
  EXPECT_EQ(testsupport::ListFolder(original.substr(0, original.find_last_of('\\') + 1)),
            "BUSYO.BIN");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathForms,
    ::testing::Values(PathFormCase{"slashes", Spelling::Slashes, false},
                      PathFormCase{"dot_parts", Spelling::DotParts, false},
                      PathFormCase{"dot_dot_parts", Spelling::DotDotParts, false},
                      PathFormCase{"slashes_virtualized", Spelling::Slashes, true},
                      PathFormCase{"dot_parts_virtualized", Spelling::DotParts, true},
                      PathFormCase{"dot_dot_parts_virtualized", Spelling::DotDotParts, true}),
    [](const ::testing::TestParamInfo<PathFormCase>& p) { return std::string(p.param.label); });

// Past MAX_PATH, where the system takes only the "\\?\" form, which it takes literally: each
// spelling through every call, the file made and checked through the calls themselves (the
// test's own file access keeps to MAX_PATH on Windows).
TEST(PathFormsBeyondMaxPath, EveryCallTakesEverySpelling) {
  TempFolder dir;
  std::string below = "Game\\";
  for (int i = 0; i < 7; ++i) below += std::string(40, static_cast<char>('a' + i)) + "\\";
  testsupport::MakeFolder(dir.Path() + below + "D3\\");
  below += "D3\\BUSYO.BIN";
  const std::string path = dir.Path() + below;
  ASSERT_GT(path.size(), 300u);
  for (const Spelling spelling : {Spelling::Slashes, Spelling::DotParts, Spelling::DotDotParts}) {
    const std::string given = dir.Path() + Spelled(below, spelling);
    const std::string text = "spelled " + std::to_string(static_cast<int>(spelling));
    os::WriteFileAtomically(given, text);
    std::string read;
    ASSERT_TRUE(os::ReadWholeFile(path, read, 1 << 20)) << given;
    EXPECT_EQ(read, text) << given;
    ASSERT_TRUE(os::ReadWholeFile(given, read, 1 << 20)) << given;
    EXPECT_EQ(read, text) << given;
    EXPECT_EQ(os::ProbeFile(given), os::PathKind::File) << given;
    EXPECT_TRUE(os::LastWriteTime(given).has_value()) << given;
    os::File file = os::File::OpenExistingReadWrite(given);
    EXPECT_EQ(file.Size(), text.size()) << given;
  }
}

TEST_F(GameFilesInAProtectedFolder, ErrorsNameThePathThatWasUsed) {
  const std::string copy = WriteCopy("D3\\BUSYO.BIN", "short");
  testsupport::RemoveFile(copy);
  testsupport::MakeFolder(copy + "\\");  // a folder where the copy would be is no copy
  const FileError missing = [&] {
    try {
      os::File::OpenExistingReadWrite(game_ + "D3\\BUSYO.BIN");
    } catch (const FileError& e) {
      return e;
    }
    return FileError(FileError::Kind::Other, 0, "", "no error");
  }();
  EXPECT_EQ(missing.kind(), FileError::Kind::NotFound) << missing.what();
  EXPECT_EQ(missing.path(), game_ + "D3\\BUSYO.BIN");

  testsupport::WriteFile(game_ + "D5\\BUSYO.BIN", "original");
  const std::string d5 = WriteCopy("D5\\BUSYO.BIN", "copy");
  os::File held = os::File::OpenExistingReadWrite(game_ + "D5\\BUSYO.BIN");
  try {
    os::File::OpenExistingReadWrite(game_ + "D5\\BUSYO.BIN");
    ADD_FAILURE() << "a second writer was let in";
  } catch (const FileError& e) {
    EXPECT_EQ(e.kind(), FileError::Kind::AccessDenied) << e.what();
    EXPECT_EQ(e.path(), d5);
    EXPECT_NE(std::string(e.what()).find(d5), std::string::npos) << e.what();
  }
}

TEST_F(GameFilesInAProtectedFolder, AGameSetToRunAsAdministratorUsesTheOriginals) {
  testsupport::WriteFile(game_ + "D3\\BUSYO.BIN", "original");
  testsupport::WriteFile(game_ + "D3\\SYSTEM.BIN", "");
  testsupport::SetWriteTime(game_ + "D3\\SYSTEM.BIN", {2001, 2, 3, 4, 5});
  const std::string busyo = WriteCopy("D3\\BUSYO.BIN", "the game's old copy");
  testsupport::SetWriteTime(busyo, {2001, 2, 3, 4, 5});
  WriteCopy("D3\\SYSTEM.BIN", "");
  WriteCopy("D5\\SYSTEM.BIN", "");
  View elevated = view_;
  elevated.programsUsingOriginals = {game_ + "GAME.EXE"};
  os::virtualstore::OverrideView(elevated);

  EXPECT_FALSE(os::FileExists(game_ + "D5\\SYSTEM.BIN"));
  const auto written = os::LastWriteTime(game_ + "D3\\SYSTEM.BIN");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->year, 2001);
  {
    os::File file = os::File::OpenExistingReadWrite(game_ + "D3\\BUSYO.BIN");
    file.WriteAt(0, "ORI", 3);
    file.Close();
  }
  EXPECT_EQ(testsupport::ReadFile(game_ + "D3\\BUSYO.BIN"), "ORIginal");
  EXPECT_EQ(testsupport::ReadFile(busyo), "the game's old copy");
}

// A save that is there twice, the original and its VirtualStore copy: the one that the view does
// not use must not be the newer, or the game last saved where this program does not look. Then a
// write is refused before anything is written, naming both files with their times; a save whose
// used file is the newer, or that is there once, is written as the view says.
struct TwiceCase {
  const char* label;
  bool usesOriginals;                  // the game's program is one that uses the originals
  int originalYear, copyYear;          // 0: not there
  std::optional<std::string> written;  // "original", "copy"; nullopt: refused
};

void PrintTo(const TwiceCase& c, std::ostream* out) { *out << c.label; }

class SaveThereTwice : public GameFilesInAProtectedFolder,
                       public ::testing::WithParamInterface<TwiceCase> {};

TEST_P(SaveThereTwice, IsWrittenOnlyWhereTheNewerOneIsTheOneUsed) {
  const TwiceCase& c = GetParam();
  const std::string original = game_ + "D3\\BUSYO.BIN";
  const std::string copy = *os::virtualstore::CopyPathOf(original, view_);
  if (c.originalYear != 0) {
    testsupport::WriteFile(original, "original");
    testsupport::SetWriteTime(original, {c.originalYear, 7, 1, 12, 0});
  }
  if (c.copyYear != 0) {
    WriteCopy("D3\\BUSYO.BIN", "copy");
    testsupport::SetWriteTime(copy, {c.copyYear, 7, 1, 12, 0});
  }
  View view = view_;
  if (c.usesOriginals) view.programsUsingOriginals = {game_ + "GAME.EXE"};
  os::virtualstore::OverrideView(view);
  try {
    os::File file = os::File::OpenExistingReadWrite(original);
    file.WriteAt(0, "#", 1);
    file.Close();
    EXPECT_TRUE(c.written) << "written, not refused";
  } catch (const FileError& e) {
    EXPECT_FALSE(c.written) << e.what();
    const std::string message = e.what();
    for (const std::string& named :
         {"\"" + original + "\" written " + std::to_string(c.originalYear) + "-07-01 12:00:00",
          "\"" + copy + "\" (the VirtualStore copy) written " + std::to_string(c.copyYear) +
              "-07-01 12:00:00",
          std::string("compatibility settings")})
      EXPECT_NE(message.find(named), std::string::npos) << named << "\n" << message;
  }
  if (c.originalYear != 0) {
    EXPECT_EQ(testsupport::ReadFile(original), c.written == "original" ? "#riginal" : "original");
  }
  if (c.copyYear != 0) {
    EXPECT_EQ(testsupport::ReadFile(copy), c.written == "copy" ? "#opy" : "copy");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveThereTwice,
    ::testing::Values(TwiceCase{"virtualized_copy_newer", false, 2001, 2024, "copy"},
                      TwiceCase{"virtualized_original_newer", false, 2024, 2001, std::nullopt},
                      // The original is writable here: no copy is made at the first write.
                      TwiceCase{"virtualized_original_only", false, 2024, 0, "original"},
                      TwiceCase{"originals_original_newer", true, 2024, 2001, "original"},
                      TwiceCase{"originals_copy_newer", true, 2001, 2024, std::nullopt},
                      TwiceCase{"originals_original_only", true, 2024, 0, "original"}),
    [](const ::testing::TestParamInfo<TwiceCase>& p) { return std::string(p.param.label); });

// A refresh sees the folders as they were at its start, and the next one sees a copy that the
// game made meanwhile: nothing is kept from one to the next.
TEST_F(GameFilesInAProtectedFolder, TheNextBurstSeesACopyMadeSinceTheLast) {
  testsupport::WriteFile(game_ + "D3\\SYSTEM.BIN", "");
  {
    const os::virtualstore::OneLookPerFolder burst;
    EXPECT_FALSE(os::FileExists(game_ + "D5\\SYSTEM.BIN"));
    WriteCopy("D5\\SYSTEM.BIN", "");
    EXPECT_FALSE(os::FileExists(game_ + "D5\\SYSTEM.BIN")) << "the folder was looked up again";
  }
  {
    const os::virtualstore::OneLookPerFolder burst;
    EXPECT_TRUE(os::FileExists(game_ + "D5\\SYSTEM.BIN"));
    // Files are looked up at every call: a copy made in a folder that the burst has seen counts.
    EXPECT_FALSE(os::FileExists(game_ + "D5\\BUSYO.BIN"));
    WriteCopy("D5\\BUSYO.BIN", "");
    EXPECT_TRUE(os::FileExists(game_ + "D5\\BUSYO.BIN"));
  }
  EXPECT_TRUE(os::FileExists(game_ + "D5\\SYSTEM.BIN"));
}

// ---- Programs that hold a record file for a moment ----

// Another program holds the file the way an open record file is held (nobody else may write it)
// and lets go after holdFor, or never.
class RecordFileHolder : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::WriteFile(path_, std::string(64, 'x')); }

  void HoldFor(std::chrono::milliseconds time) {
    holder_.emplace(os::File::OpenExistingReadWrite(path_));
    releaser_ = std::thread([this, time] {
      std::this_thread::sleep_for(time);
      released_ = true;
      holder_->Close();
    });
  }
  void TearDown() override {
    if (releaser_.joinable()) releaser_.join();
  }

  TempFolder dir_;
  std::string path_ = dir_.Path() + "BUSYO.BIN";
  std::optional<os::File> holder_;
  std::thread releaser_;
  std::atomic<bool> released_{false};
};

TEST_F(RecordFileHolder, ThatLetsGoWithinTheBoundIsWaitedOut) {
  HoldFor(500ms);
  // The slot labels' tests do not wait for it.
  EXPECT_TRUE(os::FileExists(path_));
  EXPECT_TRUE(os::LastWriteTime(path_).has_value());
  EXPECT_FALSE(released_) << "a label's file test waited for the holder";

  os::File file = os::File::OpenExistingReadWrite(path_);
  EXPECT_TRUE(released_);
  EXPECT_EQ(file.Size(), 64u);
}

TEST_F(RecordFileHolder, ThatStaysIsRefusedAsAccessDenied) {
  HoldFor(2s);
  try {
    os::File::OpenExistingReadWrite(path_);
    ADD_FAILURE() << "opened while another program held it";
  } catch (const FileError& e) {
    EXPECT_EQ(e.kind(), FileError::Kind::AccessDenied) << e.what();
    EXPECT_EQ(e.path(), path_);
  }
  EXPECT_FALSE(released_);
}

}  // namespace
