// Where the game's files are as the game sees them: the VirtualStore rule as a table, the OS
// layer's calls going through it, and programs that hold a record file for a moment.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "os/Os.h"
#include "os/Paths.h"
#include "os/gameview/VirtualStore.h"
#include "tests/common/TestClock.h"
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

// The look-ups that FileToUse makes, counted by what was looked at: a file, or the folders in a
// folder. What counts is how often each is looked at, not in which order.
using Looks = std::map<std::string, int>;

struct CountedLookups {
  std::set<std::string> files;
  std::map<std::string, std::vector<std::string>> folders;  // the folders in each folder
  Looks fileLooks, folderLooks;
  os::virtualstore::Lookups Make(os::virtualstore::FoldersSeen* seen) {
    return {[this](const std::string& path) {
              ++fileLooks[path];
              return files.count(path) > 0;
            },
            [this](const std::string& path) -> std::optional<std::vector<std::string>> {
              ++folderLooks[path];
              const auto found = folders.find(path);
              if (found == folders.end()) return std::nullopt;
              return found->second;
            },
            seen};
  }
};

// Outside a burst each call looks the copy itself up, and only that; a game outside the
// virtualized folders costs no look-up at all.
TEST(VirtualStoreMapping, TheGameReadsTheCopyOnlyWhereOneExists) {
  const std::string given = "C:\\PROGRA~2\\Game\\D3\\SYSTEM.BIN";
  const std::string original = "C:\\Program Files (x86)\\Game\\D3\\SYSTEM.BIN";
  const std::string copy = kStore + "\\Program Files (x86)\\Game\\D3\\SYSTEM.BIN";
  const std::string elsewhere = "C:\\Games\\D3\\SYSTEM.BIN";
  struct Case {
    const char* label;
    std::string given, full;
    std::set<std::string> files;
    std::string used;  // errors name the path as the caller gave it where there is no copy
    std::optional<std::string> copy;  // where the game has or would make its copy
    Looks fileLooks;                  // after two calls
  };
  const Case cases[] = {
      {"a copy", given, original, {copy}, copy, copy, {{copy, 2}}},
      {"no copy", given, original, {}, given, copy, {{copy, 2}}},
      {"a game elsewhere", elsewhere, elsewhere, {copy}, elsewhere, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CountedLookups lookups;
    lookups.files = c.files;
    for (int call = 0; call < 2; ++call) {
      const auto use =
          os::virtualstore::FileToUse(c.given, c.full, SystemLikeView(), lookups.Make(nullptr));
      EXPECT_EQ(use.used, c.used);
      EXPECT_EQ(use.copy, c.copy);
    }
    EXPECT_EQ(lookups.fileLooks, c.fileLooks) << "each call looks up the copy, once";
    EXPECT_EQ(lookups.folderLooks, Looks{}) << "no folder is listed outside a burst";
  }
}

// A burst of file tests (the slot lists' refresh) lists each of the copies' folders once, from the
// one below the virtualized folder's: a game with no VirtualStore folder costs one look-up for
// that folder, not one per file, and a game with copies one list of each folder on the way. The
// files themselves are looked up at every call, where their folder is there.
TEST(VirtualStoreMapping, ABurstLooksUpEachFolderOnceAndEveryFile) {
  const std::string game = "C:\\Program Files (x86)\\Game\\";
  const std::string copies = kStore + "\\Program Files (x86)\\Game\\";
  const std::string gameCopies = copies.substr(0, copies.size() - 1);
  auto use = [&](CountedLookups& lookups, os::virtualstore::FoldersSeen& seen,
                 const std::string& below) {
    return os::virtualstore::FileToUse(game + below, game + below, SystemLikeView(),
                                       lookups.Make(&seen))
        .used;
  };
  {
    SCOPED_TRACE("copies of other games only");
    CountedLookups none;
    none.folders = {{kStore, {"Program Files (x86)"}},
                    {kStore + "\\Program Files (x86)", {"Other"}}};
    os::virtualstore::FoldersSeen seen;
    for (const char* below :
         {"DA\\BUSYO.BIN", "D3\\SYSTEM.BIN", "D3\\SYSTEM.BIN", "D5\\SYSTEM.BIN"})
      EXPECT_EQ(use(none, seen, below), game + below);
    EXPECT_EQ(none.folderLooks, (Looks{{gameCopies, 1}}));
    EXPECT_EQ(none.fileLooks, Looks{}) << "no file needs a look-up below a missing folder";
  }
  SCOPED_TRACE("copies of this game");
  CountedLookups some;
  // The folders' own letter case is the one the game gave them.
  some.folders = {{gameCopies, {"d3", "Saves"}},
                  {copies + "D3", {}},
                  {copies + "Saves", {"Old"}},
                  {copies + "Saves\\Old", {"D0"}}};
  some.files = {copies + "D3\\SYSTEM.BIN", copies + "Saves\\Old\\D0\\SYSTEM.BIN"};
  os::virtualstore::FoldersSeen seen;
  const std::pair<const char*, bool> calls[] = {
      {"D3\\SYSTEM.BIN", true},
      {"D3\\SYSTEM.BIN", true},
      {"D3\\BUSYO.BIN", false},
      {"D5\\SYSTEM.BIN", false},  // no folder D5 among the copies
      {"GAME.INI", false},
      // Deeper down, each folder on the way is listed.
      {"Saves\\New\\D0\\SYSTEM.BIN", false},
      {"Saves\\Old\\D1\\SYSTEM.BIN", false},
      {"Saves\\Old\\D0\\SYSTEM.BIN", true},
  };
  for (const auto& [below, copied] : calls)
    EXPECT_EQ(use(some, seen, below), (copied ? copies : game) + below);
  // The copy's own folder is found in the list of the one above it, and never listed itself.
  EXPECT_EQ(some.folderLooks,
            (Looks{{gameCopies, 1}, {copies + "Saves", 1}, {copies + "Saves\\Old", 1}}));
  EXPECT_EQ(some.fileLooks, (Looks{{copies + "D3\\SYSTEM.BIN", 2},
                                   {copies + "D3\\BUSYO.BIN", 1},
                                   {copies + "GAME.INI", 1},
                                   {copies + "Saves\\Old\\D0\\SYSTEM.BIN", 1}}));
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

// ---- Local times ----

// A moment that files are dated with, and its local time written down for each known zone. Each
// lies where the year, the month and the seconds are the same in every zone of the world: what a
// test checks in a zone whose times it does not know.
struct Moment {
  testsupport::UtcTime utc;
  const char* local[3];  // by zone: UTC, Tokyo, New York, as "YYYY-MM-DD hh:mm:ss"
  int dayOfWeek[3];      // 0 = Sunday
};

// Winter: New York keeps standard time (UTC-5), and its date is the day before.
const Moment kWinter2001{{2001, 2, 3, 4, 5, 6},
                         {"2001-02-03 04:05:06", "2001-02-03 13:05:06", "2001-02-02 23:05:06"},
                         {6, 6, 5}};
// Summer: New York keeps daylight saving time (UTC-4), whatever the season of the test's run.
const Moment kSummer2024{{2024, 7, 15, 12, 11, 37},
                         {"2024-07-15 12:11:37", "2024-07-15 21:11:37", "2024-07-15 08:11:37"},
                         {1, 1, 1}};

// Runs check in each zone whose local times are written down, set for the process in turn
// (POSIX), then in the zone that the process was given (Windows: the system's alone).
void InEveryZoneAtHand(const std::function<void()>& check) {
#ifndef _WIN32
  using testsupport::Zone;
  for (const auto& [zone, name] : {std::pair{Zone::Utc, "UTC"}, std::pair{Zone::Tokyo, "Tokyo"},
                                   std::pair{Zone::NewYork, "New York"}}) {
    SCOPED_TRACE(std::string("in the zone of ") + name);
    const testsupport::TimeZoneForTest inZone(zone);
    check();
  }
#endif
  SCOPED_TRACE("in the process's own zone");
  check();
}

// A local time as the refusal of a save there twice writes it.
std::string Text(const os::LocalDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// Checks time, read where the test's zone is set, against the moment.
void ExpectLocalTime(const std::string& time, const Moment& moment) {
  if (const auto zone = testsupport::KnownZone()) {
    EXPECT_EQ(time, moment.local[static_cast<int>(*zone)]);
    return;
  }
  const std::string utc = moment.local[0];
  ASSERT_EQ(time.size(), utc.size()) << time;
  EXPECT_EQ(time.substr(0, 8), utc.substr(0, 8)) << time;  // the year and the month
  EXPECT_EQ(time.substr(16), utc.substr(16)) << time;      // the seconds
}

// The game file's write time as the calls show it, in every zone at hand.
void ExpectWrittenAt(const std::string& path, const Moment& moment) {
  InEveryZoneAtHand([&] {
    const auto written = os::LastWriteTime(path);
    ASSERT_TRUE(written) << path;
    ExpectLocalTime(Text(*written), moment);
    if (const auto zone = testsupport::KnownZone()) {
      EXPECT_EQ(written->dayOfWeek, moment.dayOfWeek[static_cast<int>(*zone)]);
    }
  });
}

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

// Every call on a game file where the game has its copies in the VirtualStore, for a game that the
// system virtualizes and for one set to run as administrator, which uses the originals: the same
// files, the same calls, each view seeing its own side and leaving the other as it was.
struct GameViewCase {
  const char* label;
  bool usesOriginals;
  bool seesCopyAlone;                     // D5\SYSTEM.BIN, which only the VirtualStore holds
  const Moment* system;                   // the write time that D3\SYSTEM.BIN shows
  const char* read;                       // what D3\BUSYO.BIN reads as
  const char *originalAfter, *copyAfter;  // the two D3\BUSYO.BIN after "THE" is written at 0
};

void PrintTo(const GameViewCase& c, std::ostream* out) { *out << c.label; }

class EveryCallOnAGameFile : public GameFilesInAProtectedFolder,
                             public ::testing::WithParamInterface<GameViewCase> {};

TEST_P(EveryCallOnAGameFile, UsesTheFileOfTheGamesView) {
  const GameViewCase& c = GetParam();
  // Both saves written at one moment: neither is the newer, so neither view refuses the write.
  testsupport::WriteFile(game_ + "D3\\BUSYO.BIN", "the original");
  testsupport::SetWriteTime(game_ + "D3\\BUSYO.BIN", kSummer2024.utc);
  const std::string busyo = WriteCopy("D3\\BUSYO.BIN", "the game's copy");
  testsupport::SetWriteTime(busyo, kSummer2024.utc);
  testsupport::WriteFile(game_ + "D3\\SYSTEM.BIN", "");
  testsupport::SetWriteTime(game_ + "D3\\SYSTEM.BIN", kWinter2001.utc);
  const std::string system = WriteCopy("D3\\SYSTEM.BIN", "");
  testsupport::SetWriteTime(system, kSummer2024.utc);
  WriteCopy("D5\\SYSTEM.BIN", "");  // saved by the game alone
  View view = view_;
  if (c.usesOriginals) view.programsUsingOriginals = {game_ + "GAME.EXE"};
  os::virtualstore::OverrideView(view);

  EXPECT_EQ(os::FileExists(game_ + "D5\\SYSTEM.BIN"), c.seesCopyAlone);
  EXPECT_FALSE(os::FileExists(game_ + "D5\\BUSYO.BIN"));
  ExpectWrittenAt(game_ + "D3\\SYSTEM.BIN", *c.system);
  {
    os::File file = os::File::OpenExistingReadWrite(game_ + "D3\\BUSYO.BIN");
    std::string read(static_cast<std::size_t>(file.Size()), '\0');
    ASSERT_EQ(file.ReadAt(0, read.data(), read.size()), read.size());
    EXPECT_EQ(read, c.read);
    file.WriteAt(0, "THE", 3);
    file.Close();
  }
  EXPECT_EQ(testsupport::ReadFile(game_ + "D3\\BUSYO.BIN"), c.originalAfter);
  EXPECT_EQ(testsupport::ReadFile(busyo), c.copyAfter);
  EXPECT_EQ(testsupport::ReadFile(game_ + "D3\\SYSTEM.BIN"), "");
  EXPECT_EQ(testsupport::ReadFile(system), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, EveryCallOnAGameFile,
    ::testing::Values(GameViewCase{"virtualized_uses_the_copy", false, true, &kSummer2024,
                                   "the game's copy", "the original", "THE game's copy"},
                      GameViewCase{"run_as_administrator_uses_the_originals", true, false,
                                   &kWinter2001, "the original", "THE original",
                                   "the game's copy"}),
    [](const ::testing::TestParamInfo<GameViewCase>& p) { return std::string(p.param.label); });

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
  testsupport::SetWriteTime(original, kWinter2001.utc);
  std::string gameFile = original;
  if (c.virtualized) {
    const View view{{dir.Path() + "Program Files (x86)"}, dir.Path() + "VirtualStore"};
    gameFile = *os::virtualstore::CopyPathOf(original, view);
    testsupport::MakeFolder(gameFile.substr(0, gameFile.find_last_of('\\') + 1));
    testsupport::WriteFile(gameFile, "the copy");
    testsupport::SetWriteTime(gameFile, kSummer2024.utc);
    os::virtualstore::OverrideView(view);
  }

  EXPECT_EQ(os::ProbeFile(given), os::PathKind::File);
  ExpectWrittenAt(given, c.virtualized ? kSummer2024 : kWinter2001);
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

// A save that is there twice, the original and its VirtualStore copy: the one that the view does
// not use must not be the newer, or the game last saved where this program does not look. Then a
// write is refused before anything is written, naming both files with their times; a save whose
// used file is the newer, or that is there once, is written as the view says.
struct TwiceCase {
  const char* label;
  bool usesOriginals;                  // the game's program is one that uses the originals
  const Moment *original, *copy;       // when each was written; nullptr: not there
  std::optional<std::string> written;  // "original", "copy"; nullopt: refused
};

void PrintTo(const TwiceCase& c, std::ostream* out) { *out << c.label; }

class SaveThereTwice : public GameFilesInAProtectedFolder,
                       public ::testing::WithParamInterface<TwiceCase> {};

// The time that follows lead in message ("\"<file>\" written <time>"), or what is missing.
std::string TimeAfter(const std::string& message, const std::string& lead) {
  const std::size_t at = message.find(lead);
  return at == std::string::npos ? "<not in the message: " + lead + ">"
                                 : message.substr(at + lead.size(), 19);
}

TEST_P(SaveThereTwice, IsWrittenOnlyWhereTheNewerOneIsTheOneUsed) {
  const TwiceCase& c = GetParam();
  const std::string original = game_ + "D3\\BUSYO.BIN";
  const std::string copy = *os::virtualstore::CopyPathOf(original, view_);
  if (c.original) {
    testsupport::WriteFile(original, "original");
    testsupport::SetWriteTime(original, c.original->utc);
  }
  if (c.copy) {
    WriteCopy("D3\\BUSYO.BIN", "copy");
    testsupport::SetWriteTime(copy, c.copy->utc);
  }
  View view = view_;
  if (c.usesOriginals) view.programsUsingOriginals = {game_ + "GAME.EXE"};
  os::virtualstore::OverrideView(view);
  // The refusal's text, or nullopt where the write went through.
  auto write = [&]() -> std::optional<std::string> {
    try {
      os::File file = os::File::OpenExistingReadWrite(original);
      file.WriteAt(0, "#", 1);
      file.Close();
      return std::nullopt;
    } catch (const FileError& e) {
      return e.what();
    }
  };
  if (c.written) {
    const std::optional<std::string> refused = write();
    EXPECT_FALSE(refused) << refused.value_or("");
  } else {
    // Refused before anything is written: the same in every zone.
    InEveryZoneAtHand([&] {
      const std::optional<std::string> message = write();
      ASSERT_TRUE(message) << "written, not refused";
      SCOPED_TRACE(*message);
      ExpectLocalTime(TimeAfter(*message, "\"" + original + "\" written "), *c.original);
      ExpectLocalTime(TimeAfter(*message, "\"" + copy + "\" (the VirtualStore copy) written "),
                      *c.copy);
      EXPECT_NE(message->find("compatibility settings"), std::string::npos) << *message;
    });
  }
  if (c.original) {
    EXPECT_EQ(testsupport::ReadFile(original), c.written == "original" ? "#riginal" : "original");
  }
  if (c.copy) {
    EXPECT_EQ(testsupport::ReadFile(copy), c.written == "copy" ? "#opy" : "copy");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveThereTwice,
    ::testing::Values(
        TwiceCase{"virtualized_copy_newer", false, &kWinter2001, &kSummer2024, "copy"},
        TwiceCase{"virtualized_original_newer", false, &kSummer2024, &kWinter2001, std::nullopt},
        // The original is writable here: no copy is made at the first write.
        TwiceCase{"virtualized_original_only", false, &kSummer2024, nullptr, "original"},
        TwiceCase{"originals_original_newer", true, &kSummer2024, &kWinter2001, "original"},
        TwiceCase{"originals_copy_newer", true, &kWinter2001, &kSummer2024, std::nullopt},
        TwiceCase{"originals_original_only", true, &kSummer2024, nullptr, "original"}),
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
// and lets go at a moment of the test's clock. An open waits such a holder out for one second
// from the start of the call (os/Os.h), attempting again every 20 ms of that clock: one that lets
// go within the second is waited out, one that lets go after it is reported. An open long after
// an earlier one waited gets a second of its own, as a player meets a holder long after the start.
// The slot labels' file tests never wait for it.
struct HolderCase {
  const char* label;
  std::chrono::milliseconds letsGoAt;  // after the start of the open
  bool opened;
  bool afterAnEarlierWait = false;  // an earlier open waited its whole second for the holder
};

void PrintTo(const HolderCase& c, std::ostream* out) { *out << c.label; }

class RecordFileHolder : public ::testing::TestWithParam<HolderCase> {};

TEST_P(RecordFileHolder, IsWaitedOutForOneSecondOfTheOpen) {
  const HolderCase& c = GetParam();
  TempFolder dir;
  const std::string path = dir.Path() + "BUSYO.BIN";
  testsupport::WriteFile(path, std::string(64, 'x'));
  std::optional<os::File> holder = os::File::OpenExistingReadWrite(path);
  bool released = false;
  testsupport::TestClock clock;
  if (c.afterAnEarlierWait) {
    EXPECT_THROW(os::File::OpenExistingReadWrite(path), FileError);
    ASSERT_EQ(clock.Waited(), 1000ms);
  }
  const std::chrono::milliseconds start = clock.Waited();
  clock.At(start + c.letsGoAt, [&] {
    holder->Close();
    released = true;
  });

  EXPECT_TRUE(os::FileExists(path));
  EXPECT_TRUE(os::LastWriteTime(path).has_value());
  EXPECT_EQ(clock.Waited(), start) << "a label's file test waited for the holder";

  try {
    os::File file = os::File::OpenExistingReadWrite(path);
    EXPECT_TRUE(c.opened) << "opened while another program held it";
    EXPECT_TRUE(released);
    EXPECT_EQ(file.Size(), 64u);
  } catch (const FileError& e) {
    EXPECT_FALSE(c.opened) << e.what();
    EXPECT_EQ(e.kind(), FileError::Kind::AccessDenied) << e.what();
    EXPECT_EQ(e.path(), path);
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    EXPECT_FALSE(released);
    EXPECT_EQ(clock.Waited() - start, 1000ms) << "not waited out for the whole second";
  }
  EXPECT_LE(clock.Waited() - start, 1000ms) << "waited beyond the second";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordFileHolder,
    ::testing::Values(HolderCase{"lets_go_just_within_the_second", 999ms, true},
                      HolderCase{"lets_go_just_after_the_second", 1001ms, false},
                      HolderCase{"a_later_open_lets_go_just_within_its_second", 999ms, true, true},
                      HolderCase{"a_later_open_lets_go_just_after_its_second", 1001ms, false,
                                 true}),
    [](const ::testing::TestParamInfo<HolderCase>& p) { return std::string(p.param.label); });

}  // namespace
