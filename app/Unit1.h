// The main window module: the window, its handlers, the settings and the slot lists.
#pragma once

#include <memory>
#include <string>

#include "app/IniFile.h"
#include "toolkit/Application.h"
#include "toolkit/Controls.h"

namespace app {

class TForm1 : public tk::TForm {
 public:
  TForm1();  // builds the controls from the window definition and binds the handlers

  tk::TRadioGroup* ScenarioGroup = nullptr;
  tk::TRadioGroup* SaveDataGroup = nullptr;
  tk::TButton* Button1 = nullptr;
  tk::TButton* Button2 = nullptr;
  tk::TButton* Button3 = nullptr;
  tk::TLabel* Label1 = nullptr;
  tk::TSelectDirectoryDialog* SelectDirectoryDialog1 = nullptr;

  void Button3Click(tk::TObject* Sender);
  void Button2Click(tk::TObject* Sender);
  void FormCreate(tk::TObject* Sender);
  void FormDestroy(tk::TObject* Sender);
  void Button1Click(tk::TObject* Sender);

  void RefreshSlotLists();
};

// Module state; lives for the whole process.
extern TForm1* Form1;
extern std::string GameFolder;
extern std::unique_ptr<IniFile> SettingsIni;

// Module start and end: the protected-name list is created before the application object and
// freed after the window is gone.
void Unit1Initialization();
void Unit1Finalization();

// Texts the window shows.
inline constexpr const char* kSettingsSection = "Quillbox";
inline constexpr const char* kMissingMark = "---";
inline constexpr const char* kRefusal = "\"---\" は選択できません.";
inline constexpr const char* kRunQuestion = "実行しますか?";
// Shown after a save slot's code when its SYSTEM.BIN exists but its time cannot be read.
inline constexpr const char* kUnknownDate = "  (日時不明)";

}  // namespace app
