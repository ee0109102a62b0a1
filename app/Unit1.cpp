// The handlers of the main window: start-up, the Settings, Run and Exit commands, the slot-list
// refresh and the end.
#include "app/Unit1.h"

#include <cstdio>

#include "os/Os.h"
#include "os/gameview/VirtualStore.h"
#include "transfer/NameTransfer.h"
#include "transfer/ProtectedNames.h"

namespace app {

TForm1* Form1 = nullptr;
std::string GameFolder;
std::unique_ptr<IniFile> SettingsIni;

namespace {
constexpr const char* kBaseDir = "BaseDir";
constexpr const char* kScenario = "Scenario";
constexpr const char* kSaveData = "SaveData";
constexpr const char* kNoFolder = "Error";

std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// A label always begins with its two-character code.
std::string CodeOf(const std::string& label) { return label.substr(0, 2); }

std::string MissingLabel(const std::string& code) { return code + "  " + kMissingMark; }

// The date part of a save slot label: two spaces, the regional long date, a space, the hour and
// minute in two digits each around the regional time separator.
std::string SlotDateText(const os::LocalDateTime& time) {
  return "  " + os::LongDateText(time) + " " + TwoDigits(time.hour) + os::TimeSeparator() +
         TwoDigits(time.minute);
}

// The selected item's label; a list without a selection refuses the index -1.
const std::string& SelectedLabel(const tk::TRadioGroup& group) {
  return group.Items[group.ItemIndex()];
}
}  // namespace

void Unit1Initialization() {
  transfer::ProtectedNames = std::make_unique<transfer::ProtectedNameList>();
}

void Unit1Finalization() {
  transfer::ProtectedNames.reset();
  GameFolder.clear();
  GameFolder.shrink_to_fit();
}

void TForm1::Button3Click(tk::TObject*) { tk::Application->Terminate(); }

void TForm1::FormCreate(tk::TObject*) {
  SettingsIni = std::make_unique<IniFile>(SettingsPathFor(tk::Application->ExeName()));
  // An unreadable file is reported in the error box; after OK the window opens without a game
  // folder, and the settings object refuses to write over the file it could not read.
  SettingsIni->ThrowIfUnreadable();
  const std::string stored = SettingsIni->ReadText(kSettingsSection, kBaseDir, kNoFolder);
  if (stored == kNoFolder || stored.empty()) {
    Button2Click(this);
    return;
  }
  GameFolder = stored;
  // The chooser wants the folder itself; the stored path carries the backslash that a choice
  // appended (a drive root keeps its own).
  std::string preset = stored;
  if (preset.back() == '\\') preset.pop_back();
  SelectDirectoryDialog1->FileName = preset;
  RefreshSlotLists();
}

void TForm1::FormDestroy(tk::TObject*) {
  if (!SettingsIni) return;  // the creation handler failed before it created the settings object
  SettingsIni->WriteNumber(kSettingsSection, kScenario, ScenarioGroup->ItemIndex());
  SettingsIni->WriteNumber(kSettingsSection, kSaveData, SaveDataGroup->ItemIndex());
  SettingsIni->Flush();
  SettingsIni.reset();
}

void TForm1::Button2Click(tk::TObject*) {
  if (!SelectDirectoryDialog1->Execute()) return;
  GameFolder = SelectDirectoryDialog1->FileName + "\\";
  SettingsIni->WriteText(kSettingsSection, kBaseDir, GameFolder);
  SettingsIni->WriteNumber(kSettingsSection, kScenario, 0);
  SettingsIni->WriteNumber(kSettingsSection, kSaveData, 0);
  SettingsIni->Flush();
  RefreshSlotLists();
}

void TForm1::RefreshSlotLists() {
  // The sixteen file tests share their look-ups of the game's VirtualStore folders.
  const os::virtualstore::OneLookPerFolder together;
  // Each selection is set before its list's labels are rebuilt, so a refused index leaves the
  // list untouched; labels are rebuilt from their codes alone so nothing accumulates.
  ScenarioGroup->SetItemIndex(SettingsIni->ReadNumber(kSettingsSection, kScenario, 0));
  const int scenarios = ScenarioGroup->Items.Count();
  for (int i = 0; i < scenarios; ++i) {
    const std::string code = CodeOf(ScenarioGroup->Items[i]);
    const bool present = os::FileExists(GameFolder + code + "\\BUSYO.BIN");
    ScenarioGroup->Items.Put(i, present ? code : MissingLabel(code));
  }

  SaveDataGroup->SetItemIndex(SettingsIni->ReadNumber(kSettingsSection, kSaveData, 0));
  const int slots = SaveDataGroup->Items.Count();
  for (int i = 0; i < slots; ++i) {
    const std::string code = CodeOf(SaveDataGroup->Items[i]);
    const std::string system = GameFolder + code + "\\SYSTEM.BIN";
    std::string label = MissingLabel(code);
    if (os::FileExists(system)) {
      const auto written = os::LastWriteTime(system);
      label = code + (written ? SlotDateText(*written) : kUnknownDate);
    }
    SaveDataGroup->Items.Put(i, label);
  }
}

void TForm1::Button1Click(tk::TObject*) {
  const std::string scenario = SelectedLabel(*ScenarioGroup);
  if (scenario.find(kMissingMark) != std::string::npos) {
    tk::Application->ShowMessage(kRefusal);
    return;
  }
  const std::string save = SelectedLabel(*SaveDataGroup);
  if (save.find(kMissingMark) != std::string::npos) {
    tk::Application->ShowMessage(kRefusal);
    return;
  }
  if (!tk::Application->ConfirmYes(kRunQuestion)) return;
  const std::string saveFolder = GameFolder + CodeOf(save) + "\\";
  const std::string scenarioFolder = GameFolder + CodeOf(scenario) + "\\";
  transfer::TransferNames(scenarioFolder, saveFolder,
                          [](const std::string& text) { tk::Application->ShowMessage(text); });
}

}  // namespace app
