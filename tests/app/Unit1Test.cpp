// The main window's handlers, run unchanged on the scripted backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/Program.h"
#include "app/Unit1.h"
#include "os/Os.h"
#include "tests/common/TestSupport.h"
#include "toolkit/headless/HeadlessBackend.h"
#include "transfer/NameTransfer.h"

namespace {

using app::Form1;
using Box = tk::HeadlessBackend::BoxKind;
using testsupport::TempFolder;

// A program run in a scratch folder: the executable "is" folder\quillock.exe, so its settings
// file is folder\quillock.ini.
class ProgramRun : public ::testing::Test {
 protected:
  std::string Exe() const { return folder.Path() + "quillock.exe"; }
  std::string Ini() const { return folder.Path() + "quillock.ini"; }
  std::string Game() const { return folder.Path() + "game\\"; }

  void WriteIni(const std::string& text) { testsupport::WriteFile(Ini(), text); }
  std::string IniText() const { return testsupport::ReadFile(Ini()); }

  // Queues a user action; it runs on the event loop with the window shown.
  void Then(std::function<void()> action) { ui.actions.push_back(std::move(action)); }
  int Run() {
    Then([] { Form1->Button3->OnClick(Form1->Button3); });
    return app::RunProgram(ui, Exe());
  }
  int Count(const std::string& event) const {
    return static_cast<int>(std::count(ui.log.begin(), ui.log.end(), event));
  }
  std::vector<tk::HeadlessBackend::Box> BoxesOf(Box kind) const {
    std::vector<tk::HeadlessBackend::Box> out;
    for (const auto& box : ui.boxes)
      if (box.kind == kind) out.push_back(box);
    return out;
  }

  // Labels as the window shows them, captured while it runs.
  void CaptureLabels(std::vector<std::string>& out) {
    Then([&out] {
      out.clear();
      for (auto* group : {Form1->ScenarioGroup, Form1->SaveDataGroup})
        for (int i = 0; i < group->Items.Count(); ++i) out.push_back(group->Items[i]);
    });
  }

  void MakeGame(const std::vector<std::string>& scenarios, const std::vector<std::string>& slots) {
    testsupport::MakeFolder(Game());
    for (const auto& code : scenarios) {
      testsupport::MakeFolder(Game() + code);
      testsupport::WriteFile(Game() + code + "\\BUSYO.BIN", "");
    }
    for (const auto& code : slots) {
      testsupport::MakeFolder(Game() + code);
      testsupport::WriteFile(Game() + code + "\\SYSTEM.BIN", "");
    }
  }
  std::string StoredGameIni(int scenario = 0, int save = 0) const {
    return "[Quillbox]\r\nBaseDir=" + Game() + "\r\nScenario=" + std::to_string(scenario) +
           "\r\nSaveData=" + std::to_string(save) + "\r\n";
  }

  TempFolder folder;
  tk::HeadlessBackend ui;
};

// --- the lists as the window opens -----------------------------------------------------------

TEST_F(ProgramRun, ListsStartWithBareCodesAndFirstItemsSelected) {
  std::vector<std::string> labels;
  CaptureLabels(labels);  // first start, chooser cancelled: nothing refreshed
  Then([] {
    EXPECT_EQ(Form1->ScenarioGroup->ItemIndex(), 0);
    EXPECT_EQ(Form1->SaveDataGroup->ItemIndex(), 0);
  });
  Run();
  EXPECT_EQ(labels, (std::vector<std::string>{"DA", "DB", "DC", "DD", "DE", "DF", "DG", "DN", "D0",
                                              "D1", "D2", "D3", "D4", "D5", "D6", "D7"}));
}

// --- start, end and the error box ------------------------------------------------------------

TEST_F(ProgramRun, ExitStoresBothSelectionsAndDestroysOnce) {
  WriteIni(StoredGameIni());
  Then([] {
    Form1->ScenarioGroup->UserSelected(2);
    Form1->SaveDataGroup->UserSelected(5);
  });
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Count("destroy"), 1);
  EXPECT_EQ(IniText(), StoredGameIni(2, 5));
  EXPECT_EQ(app::SettingsIni, nullptr);
}

TEST_F(ProgramRun, ErrorInHandlerReachesErrorBoxAndWindowGoesOn) {
  WriteIni(StoredGameIni());
  Then([] { throw std::runtime_error("boom"); });
  Then([] { Form1->ScenarioGroup->UserSelected(1); });
  EXPECT_EQ(Run(), 0);
  auto errors = BoxesOf(Box::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].caption, "quillock");
  EXPECT_EQ(errors[0].text, "boom");
  EXPECT_EQ(IniText(), StoredGameIni(1, 0));  // the later action and the end still ran
}

TEST_F(ProgramRun, ErrorDuringCreationIsShownBeforeTheWindow) {
  WriteIni("[Quillbox]\r\nBaseDir=" + Game() + "\r\nScenario=9\r\n");
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(BoxesOf(Box::Error).size(), 1u);
  EXPECT_NE(BoxesOf(Box::Error)[0].text.find("out of bounds"), std::string::npos);
  EXPECT_LT(std::find(ui.log.begin(), ui.log.end(), "error"),
            std::find(ui.log.begin(), ui.log.end(), "show"));
  // The list kept the index it had, which the end stores again and so repairs the file.
  EXPECT_NE(IniText().find("Scenario=0\r\n"), std::string::npos);
}

TEST_F(ProgramRun, AbortEndsAtOnceWithDestroyRunOnce) {
  WriteIni("[Quillbox]\r\nBaseDir=" + Game() + "\r\nScenario=9\r\n");
  ui.errorAnswers.push_back(tk::TErrorChoice::Abort);
  Then([] { ADD_FAILURE() << "the event loop ran after Abort"; });
  EXPECT_EQ(app::RunProgram(ui, Exe()), 0);
  EXPECT_EQ(Count("show"), 0);
  EXPECT_EQ(Count("destroy"), 1);
  EXPECT_NE(IniText().find("Scenario=0\r\n"), std::string::npos);  // FormDestroy still stored
}

TEST_F(ProgramRun, AbortInEventLoopStopsFurtherBoxes) {
  WriteIni(StoredGameIni());
  ui.errorAnswers.push_back(tk::TErrorChoice::Abort);
  Then([] { throw std::runtime_error("first"); });
  Then([] { throw std::runtime_error("second"); });
  EXPECT_EQ(app::RunProgram(ui, Exe()), 0);
  EXPECT_EQ(BoxesOf(Box::Error).size(), 1u);
  EXPECT_EQ(Count("destroy"), 1);
}

TEST_F(ProgramRun, FailedWriteAtExitIsDroppedSilently) {
  WriteIni(StoredGameIni());
  const std::string before = IniText();
  Then([] {
    os::SetFaultHook([](os::FileOperation operation, const std::string&) {
      return operation == os::FileOperation::Write;
    });
  });
  EXPECT_EQ(Run(), 0);
  os::SetFaultHook(nullptr);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(IniText(), before);
}

// --- start-up decision and the Settings command ----------------------------------------------

struct StartCase {
  const char* name;
  bool writeFile;
  const char* baseDir;  // appended to the scratch folder unless it is "Error" or empty
  bool expectChooser;
  const char* expectGameFolderSuffix;
  const char* expectPresetSuffix;
};

class StartUpDecision : public ProgramRun, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUpDecision, DecidesBetweenChooserAndStoredFolder) {
  const StartCase& c = GetParam();
  std::string stored = c.baseDir;
  const bool literal = stored == "Error" || stored.empty();
  if (!literal) stored = folder.Path() + stored;
  if (c.writeFile) WriteIni("[Quillbox]\r\nBaseDir=" + stored + "\r\n");
  std::string gameFolder, preset;
  Then([&] {
    gameFolder = app::GameFolder;
    preset = Form1->SelectDirectoryDialog1->FileName;
  });
  Run();
  EXPECT_EQ(Count("chooser"), c.expectChooser ? 1 : 0);
  if (c.expectChooser) {
    EXPECT_LT(std::find(ui.log.begin(), ui.log.end(), "chooser"),
              std::find(ui.log.begin(), ui.log.end(), "show"));
    EXPECT_EQ(gameFolder, "");
  } else {
    EXPECT_EQ(gameFolder, folder.Path() + c.expectGameFolderSuffix);
    EXPECT_EQ(preset, folder.Path() + c.expectPresetSuffix);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpDecision,
    ::testing::Values(StartCase{"NoFile", false, "", true, "", ""},
                      StartCase{"Error", true, "Error", true, "", ""},
                      StartCase{"Empty", true, "", true, "", ""},
                      StartCase{"LowerCaseError", true, "error", false, "error", "error"},
                      StartCase{"TwoBackslashes", true, "g\\\\", false, "g\\\\", "g\\"},
                      StartCase{"NoTrailingBackslash", true, "g", false, "g", "g"}),
    [](const auto& param) { return std::string(param.param.name); });

// What the window shows after the start and what each later write does, for each state of the
// settings file. A file that could not be read is reported at the start, never written, and
// makes every later write fail with the same cause; nothing crashes and the exit code stays 0.
enum class SettingsFile { Missing, Folder, TooLarge, Utf16, Readable };

class StartUpTable : public ProgramRun, public ::testing::WithParamInterface<SettingsFile> {
 protected:
  static std::vector<std::string> Bare() {
    return {"DA", "DB", "DC", "DD", "DE", "DF", "DG", "DN",
            "D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7"};
  }
  static std::vector<std::string> Refreshed() {  // the game below: scenario DA only
    std::vector<std::string> labels = {"DA"};
    for (const auto& code : Bare())
      if (code != "DA") labels.push_back(code + "  ---");
    return labels;
  }
};

TEST_P(StartUpTable, ShowsAndWritesWhatTheFileAllows) {
  const SettingsFile state = GetParam();
  const bool unreadable = state == SettingsFile::Folder || state == SettingsFile::TooLarge ||
                          state == SettingsFile::Utf16;
  MakeGame({"DA"}, {});
  std::string before;
  if (state == SettingsFile::Folder) testsupport::MakeFolder(Ini());
  if (state == SettingsFile::TooLarge)
    WriteIni(before = StoredGameIni(1, 1) + std::string(16 << 20, ' '));
  if (state == SettingsFile::Utf16)
    WriteIni(before = testsupport::Utf16File(StoredGameIni(1, 1), false));
  if (state == SettingsFile::Readable) WriteIni(StoredGameIni(1, 1));
  if (state == SettingsFile::Missing) ui.folderAnswers.push_back(std::nullopt);  // at the start
  ui.folderAnswers.push_back(folder.Path() + "game");                            // Settings

  std::vector<std::string> atStart, afterSettings;
  int scenarioAtStart = -2;
  std::string gameFolder;
  CaptureLabels(atStart);
  Then([&] { scenarioAtStart = Form1->ScenarioGroup->ItemIndex(); });
  Then([] { Form1->Button2->OnClick(Form1->Button2); });
  CaptureLabels(afterSettings);
  Then([&] { gameFolder = app::GameFolder; });
  EXPECT_EQ(Run(), 0);

  // The start.
  EXPECT_EQ(Count("chooser"), state == SettingsFile::Missing ? 2 : 1);
  EXPECT_EQ(atStart, state == SettingsFile::Readable ? Refreshed() : Bare());
  EXPECT_EQ(scenarioAtStart, state == SettingsFile::Readable ? 1 : 0);
  const auto errors = BoxesOf(Box::Error);
  ASSERT_EQ(errors.size(), unreadable ? 2u : 0u);
  if (!unreadable) {
    EXPECT_EQ(IniText(), StoredGameIni());  // Settings stored the folder, Exit the selections
    return;
  }
  EXPECT_LT(std::find(ui.log.begin(), ui.log.end(), "error"),
            std::find(ui.log.begin(), ui.log.end(), "show"));
  // Settings: the folder is taken, the write fails with the file's name, the lists stay.
  for (const auto& box : errors) EXPECT_NE(box.text.find(Ini()), std::string::npos) << box.text;
  EXPECT_EQ(gameFolder, Game());
  EXPECT_EQ(afterSettings, Bare());
  // Exit: the failing write was dropped silently, and the file was never touched.
  EXPECT_EQ(testsupport::ListFolder(folder.Path()), "game quillock.ini");
  if (state == SettingsFile::Folder) {
    EXPECT_EQ(testsupport::ListFolder(Ini()), "");
  } else {
    EXPECT_TRUE(IniText() == before);
  }
}

const char* NameOf(SettingsFile state) {
  const char* const names[] = {"Missing", "Folder", "TooLarge", "Utf16", "Readable"};
  return names[static_cast<int>(state)];
}
void PrintTo(SettingsFile state, std::ostream* out) { *out << NameOf(state); }

INSTANTIATE_TEST_SUITE_P(Cases, StartUpTable,
                         ::testing::Values(SettingsFile::Missing, SettingsFile::Folder,
                                           SettingsFile::TooLarge, SettingsFile::Utf16,
                                           SettingsFile::Readable),
                         [](const auto& param) { return std::string(NameOf(param.param)); });

TEST_F(ProgramRun, CancelledChooserWritesNothing) {
  bool existed = true;
  Then([&] { existed = testsupport::Exists(Ini()); });
  Run();
  EXPECT_FALSE(existed);
  // The end creates the file with both selections and no folder.
  EXPECT_EQ(IniText(), "[Quillbox]\r\nScenario=0\r\nSaveData=0\r\n");
}

TEST_F(ProgramRun, ChoiceOnNoFileWritesExactlyFourLines) {
  MakeGame({"DA"}, {});
  ui.folderAnswers.push_back(folder.Path() + "game");
  std::string atChoice;
  Then([&] { atChoice = IniText(); });
  Run();
  EXPECT_EQ(atChoice, StoredGameIni());
}

TEST_F(ProgramRun, ChoosingAgainResetsBothSelections) {
  MakeGame({"DA", "DB"}, {"D0"});
  WriteIni(StoredGameIni(1, 1));
  ui.folderAnswers.push_back(folder.Path() + "game");
  std::string chooserPreset;
  int scenario = -2, save = -2;
  Then([] { Form1->Button2->OnClick(Form1->Button2); });
  Then([&] {
    scenario = Form1->ScenarioGroup->ItemIndex();
    save = Form1->SaveDataGroup->ItemIndex();
  });
  Run();
  ASSERT_EQ(BoxesOf(Box::FolderChooser).size(), 1u);
  EXPECT_EQ(BoxesOf(Box::FolderChooser)[0].text, folder.Path() + "game");  // the preset
  EXPECT_EQ(scenario, 0);
  EXPECT_EQ(save, 0);
}

// --- the slot-list refresh -------------------------------------------------------------------

// A dated label is the code, two spaces, the local date of the file's last write in the user's
// long date form and its local time in hours and minutes. The files are dated by moments in UTC;
// where the run's time zone and regional form are among those the test knows, each label is
// checked as the text written down here, else for what it holds in every zone and form. D5 was
// written in summer, when New York keeps daylight saving and the run may not: its label is that of
// its own date's offset, not of today's. The dates are the same in all three zones.
struct DatedSlot {
  std::size_t index;
  const char* code;
  testsupport::SlotDate date;
};

const DatedSlot kDatedSlots[] = {
    // The seconds (59) are never shown, nor do they round the minute up.
    {9,
     "D1",
     {{2024, 3, 9, 12, 5, 59},
      {"Saturday, March 9, 2024", "2024年3月9日", "2024年3月9日土曜日"},
      {"12:05", "21:05", "07:05"}}},
    {12,
     "D4",
     {{2024, 12, 31, 5, 30, 59},
      {"Tuesday, December 31, 2024", "2024年12月31日", "2024年12月31日火曜日"},
      {"05:30", "14:30", "00:30"}}},
    {13,
     "D5",
     {{2024, 7, 13, 11, 5, 59},
      {"Saturday, July 13, 2024", "2024年7月13日", "2024年7月13日土曜日"},
      {"11:05", "20:05", "07:05"}}},
};

TEST_F(ProgramRun, RefreshMarksWhatIsMissingAndDatesEachSlot) {
  MakeGame({"DA", "DC"}, {"D1", "D4", "D5"});
  for (const DatedSlot& slot : kDatedSlots)
    testsupport::SetWriteTime(Game() + slot.code + "\\SYSTEM.BIN", slot.date.written);
  testsupport::MakeFolder(Game() + "DB\\BUSYO.BIN");  // a folder does not count
  testsupport::MakeFolder(Game() + "D2\\SYSTEM.BIN");
  WriteIni(StoredGameIni());
  std::vector<std::string> labels, again;
  CaptureLabels(labels);
  Then([] { Form1->RefreshSlotLists(); });
  CaptureLabels(again);
  Run();
  ASSERT_EQ(labels.size(), 16u);
  const std::vector<std::string> undated = {
      "DA",      "DB  ---", "DC",      "DD  ---", "DE  ---", "DF  ---", "DG  ---", "DN  ---",
      "D0  ---", "",        "D2  ---", "D3  ---", "",        "",        "D6  ---", "D7  ---"};
  for (std::size_t i = 0; i < undated.size(); ++i)
    if (!undated[i].empty()) {
      EXPECT_EQ(labels[i], undated[i]);
    }

  for (const DatedSlot& slot : kDatedSlots)
    EXPECT_TRUE(testsupport::IsDatedLabel(labels[slot.index], slot.code, &slot.date));
  EXPECT_EQ(again, labels);
}

struct BadIndexCase {
  const char* name;
  const char* settings;
  bool scenarioRefreshed, saveRefreshed;
};

class RefreshIndex : public ProgramRun, public ::testing::WithParamInterface<BadIndexCase> {};

TEST_P(RefreshIndex, RefusedIndexStopsTheRefreshWhereItStands) {
  const BadIndexCase& c = GetParam();
  MakeGame({}, {});
  WriteIni("[Quillbox]\r\nBaseDir=" + Game() + "\r\n" + c.settings);
  std::vector<std::string> labels;
  CaptureLabels(labels);
  Run();
  ASSERT_EQ(labels.size(), 16u);
  EXPECT_EQ(labels[0], c.scenarioRefreshed ? "DA  ---" : "DA");
  EXPECT_EQ(labels[8], c.saveRefreshed ? "D0  ---" : "D0");
  const bool refused = !(c.scenarioRefreshed && c.saveRefreshed);
  EXPECT_EQ(BoxesOf(Box::Error).size(), refused ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefreshIndex,
    ::testing::Values(BadIndexCase{"ScenarioEight", "Scenario=8\r\n", false, false},
                      BadIndexCase{"ScenarioMinusTwo", "Scenario=-2\r\n", false, false},
                      BadIndexCase{"SaveDataEight", "SaveData=8\r\n", true, false},
                      BadIndexCase{"MinusOneAccepted", "Scenario=-1\r\nSaveData=-1\r\n", true,
                                   true}),
    [](const auto& param) { return std::string(param.param.name); });

// --- the Run command -------------------------------------------------------------------------

class RunCommand : public ProgramRun {
 protected:
  void SetLabels(const std::string& scenario, const std::string& save) {
    Then([scenario, save] {
      Form1->ScenarioGroup->Items.Put(1, scenario);
      Form1->ScenarioGroup->UserSelected(1);
      Form1->SaveDataGroup->Items.Put(3, save);
      Form1->SaveDataGroup->UserSelected(3);
    });
  }
  void ClickRun() {
    Then([] { Form1->Button1->OnClick(Form1->Button1); });
  }
  // A stored game folder whose scenario DB has an officer file of "y" names; slot D3 has only
  // SYSTEM.BIN unless the test adds more. Selects DB and D3, runs and answers the question.
  void RunDbOverD3(bool yes) {
    MakeGame({"DB"}, {"D3"});
    testsupport::WriteFile(Game() + "DB\\BUSYO.BIN", std::string(32 * 1024, 'y'));
    WriteIni(StoredGameIni());
    Then([] {
      Form1->ScenarioGroup->UserSelected(1);
      Form1->SaveDataGroup->UserSelected(3);
    });
    ClickRun();
    ui.confirmAnswers.push_back(yes);
    Run();
  }
};

TEST_F(RunCommand, MissingMarkAnywhereIsRefusedScenarioFirst) {
  const std::pair<const char*, const char*> labels[] = {
      {"DB  ---", "D3"}, {"DB", "D3  ---"}, {"DB---x", "D3"}, {"DB  ---", "D3  ---"}};
  for (auto [scenario, save] : labels) {
    SetLabels(scenario, save);
    ClickRun();
  }
  Run();
  auto messages = BoxesOf(Box::Message);
  ASSERT_EQ(messages.size(), 4u);
  for (const auto& m : messages) {
    EXPECT_EQ(m.text, "\"---\" は選択できません.");
    EXPECT_EQ(m.caption, "quillock");
  }
  EXPECT_EQ(Count("confirm"), 0);
}

TEST_F(RunCommand, NoWritesNothing) {
  testsupport::MakeFolder(Game() + "D3");
  testsupport::WriteFile(Game() + "D3\\BUSYO.BIN", std::string(32 * 1024, 'x'));
  RunDbOverD3(false);
  EXPECT_EQ(testsupport::ReadFile(Game() + "D3\\BUSYO.BIN"), std::string(32 * 1024, 'x'));
  ASSERT_EQ(BoxesOf(Box::Confirmation).size(), 1u);
  EXPECT_EQ(BoxesOf(Box::Confirmation)[0].text, "実行しますか?");
  EXPECT_EQ(BoxesOf(Box::Confirmation)[0].caption, "Confirmation");
  EXPECT_TRUE(BoxesOf(Box::Message).empty());
}

// A slot whose SYSTEM.BIN is there but whose time cannot be read is in use all the same: its
// label says that the date is unknown, and Run takes it like any other slot.
TEST_F(RunCommand, ASlotWhoseDateCannotBeReadIsLabelledSoAndRuns) {
  const std::string system = Game() + "D3\\SYSTEM.BIN";
  os::SetFaultHook([system](os::FileOperation operation, const std::string& path) {
    return operation == os::FileOperation::Read && path == system;
  });
  std::vector<std::string> labels;
  CaptureLabels(labels);
  RunDbOverD3(false);
  os::SetFaultHook(nullptr);
  ASSERT_EQ(labels.size(), 16u);
  EXPECT_EQ(labels[8 + 3], "D3  (日時不明)");
  EXPECT_TRUE(BoxesOf(Box::Message).empty()) << BoxesOf(Box::Message)[0].text;
  EXPECT_EQ(BoxesOf(Box::Confirmation).size(), 1u);
}

TEST_F(RunCommand, YesRewritesTheSlotAndReportsCompletion) {
  testsupport::MakeFolder(Game() + "D3");
  testsupport::WriteFile(Game() + "D3\\BUSYO.BIN", std::string(32 * 1024, 'x'));
  RunDbOverD3(true);
  const std::string after = testsupport::ReadFile(Game() + "D3\\BUSYO.BIN");
  ASSERT_EQ(after.size(), 32u * 1024);
  // Case B of the new-name rule on the scenario's "yyyyyyyyyyyy", the rest of the record kept.
  EXPECT_EQ(after.substr(0, 32), "yyyyyyyyy\x8E\x6B" + std::string(1, '\0') + std::string(20, 'x'));
  auto messages = BoxesOf(Box::Message);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "データを書き換えました.");
  EXPECT_EQ(messages[0].caption, "quillock");
}

TEST_F(RunCommand, YesHandsBothFoldersToTheTransfer) {
  RunDbOverD3(true);  // the slot has no BUSYO.BIN: the transfer names the file it missed
  auto errors = BoxesOf(Box::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].text.find(Game() + "D3\\BUSYO.BIN"), std::string::npos) << errors[0].text;
}

// The settings file keeps zero bytes, and so does GameFolder; the system must never see such a
// name cut short. Cut at its zero byte, this folder would name game\BUSYO.BIN, a file, and every
// scenario would look present.
TEST_F(RunCommand, FolderWithAZeroByteNamesNothingAndRunIsRefused) {
  MakeGame({}, {});
  testsupport::WriteFile(Game() + "BUSYO.BIN", std::string(32 * 1024, 'y'));
  testsupport::WriteFile(Game() + "SYSTEM.BIN", "");
  WriteIni("[Quillbox]\r\nBaseDir=" + Game() + "BUSYO.BIN" + std::string(1, '\0') + "\\\r\n");
  std::vector<std::string> labels;
  CaptureLabels(labels);
  ClickRun();
  Run();
  ASSERT_EQ(labels.size(), 16u);
  for (const auto& label : labels) EXPECT_NE(label.find("  ---"), std::string::npos) << label;
  ASSERT_EQ(BoxesOf(Box::Message).size(), 1u);
  EXPECT_EQ(BoxesOf(Box::Message)[0].text, "\"---\" は選択できません.");
  EXPECT_EQ(Count("confirm"), 0);
  EXPECT_EQ(testsupport::ReadFile(Game() + "BUSYO.BIN"), std::string(32 * 1024, 'y'));
}

TEST_F(RunCommand, ListWithoutSelectionRaisesBeforeAnyQuestion) {
  const std::pair<int, int> selections[] = {{-1, 0}, {0, -1}};
  for (auto [scenario, save] : selections) {
    Then([scenario, save] {
      Form1->ScenarioGroup->SetItemIndex(scenario);
      Form1->SaveDataGroup->SetItemIndex(save);
    });
    ClickRun();
  }
  Run();
  EXPECT_EQ(BoxesOf(Box::Error).size(), 2u);
  EXPECT_EQ(Count("confirm"), 0);
}

}  // namespace
