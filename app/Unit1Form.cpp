// The window definition of TForm1: every control's class, place, size, caption, items and tab
// order, in creation order, at 96 DPI.
#include "app/Unit1.h"

namespace app {

namespace {
tk::TFont WindowFont() {
  tk::TFont font;
  font.Name = "ＭＳ Ｐゴシック";  // full-width M, S and P with an ordinary space
  font.Height = -12;
  font.CharSet = tk::TFontCharSet::ShiftJis;
  font.Color = tk::clWindowText;
  return font;
}

void AddItems(tk::TRadioGroup& group, std::initializer_list<const char*> items) {
  for (const char* item : items) group.Items.Add(item);
  group.SetItemIndex(0);
}
}  // namespace

TForm1::TForm1() {
  Name = "Form1";
  Caption = "Quillock";
  ClientWidth = 434;
  ClientHeight = 297;
  // The definition's Left 1256 and Top 527 are not used: the system chooses the place.
  Position = tk::TPosition::DefaultPosOnly;
  Color = tk::clBtnFace;
  Font = WindowFont();

  Label1 = Add<tk::TLabel>("Label1", 75, 24, 275, 12);
  Label1->SetCaption("セーブデータを選択して実行ボタンをクリックして下さい");
  Label1->Font = WindowFont();
  Label1->Font.Color = tk::clNavy;

  ScenarioGroup = Add<tk::TRadioGroup>("ScenarioGroup", 32, 48, 129, 156);
  ScenarioGroup->SetCaption("シナリオ");
  ScenarioGroup->TabOrder = 0;
  AddItems(*ScenarioGroup, {"DA", "DB", "DC", "DD", "DE", "DF", "DG", "DN"});

  SaveDataGroup = Add<tk::TRadioGroup>("SaveDataGroup", 184, 48, 209, 156);
  SaveDataGroup->SetCaption("セーブデータ");
  SaveDataGroup->TabOrder = 1;
  AddItems(*SaveDataGroup, {"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7"});

  Button1 = Add<tk::TButton>("Button1", 208, 224, 75, 25);
  Button1->SetCaption("実行");
  Button1->TabOrder = 2;
  Button1->OnClick = [this](tk::TObject* sender) { Button1Click(sender); };

  Button2 = Add<tk::TButton>("Button2", 32, 224, 75, 25);
  Button2->SetCaption("設定");
  Button2->TabOrder = 3;
  Button2->OnClick = [this](tk::TObject* sender) { Button2Click(sender); };

  Button3 = Add<tk::TButton>("Button3", 320, 224, 75, 25);
  Button3->SetCaption("終了");
  Button3->TabOrder = 4;
  Button3->OnClick = [this](tk::TObject* sender) { Button3Click(sender); };

  SelectDirectoryDialog1 = Add<tk::TSelectDirectoryDialog>("SelectDirectoryDialog1");

  OnCreate = [this](tk::TObject* sender) { FormCreate(sender); };
  OnDestroy = [this](tk::TObject* sender) { FormDestroy(sender); };
}

}  // namespace app
