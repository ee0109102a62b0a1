// Game folders whose paths the system's narrow and short-path interfaces would spoil: Japanese
// names (some with a Shift-JIS trail byte equal to "\"), and paths longer than MAX_PATH.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/e2e/Driver.h"
#include "tests/e2e/GameFixture.h"
#include "tests/e2e/ProgramFolder.h"

namespace e2e {
namespace {

const char kDone[] = "データを書き換えました.";

// Runs DB over D3 in a program with its main window open on game, and checks the labels, the
// completion box and the bytes left in D3.
void ExpectTheWholeJob(Session& session, const std::string& game, const std::string& title) {
  const std::string save = ReadAnyFile(game + "D3\\BUSYO.BIN");
  ExpectLabels(session.Window(), SampleLabels());

  auto done = session.RunConfirmed("DB", "D3");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->caption, title);
  EXPECT_EQ(done->message, kDone);
  session.Press(*done, IDOK);
  EXPECT_TRUE(testsupport::SameBytes(ExpectedSave(save), ReadAnyFile(game + "D3\\BUSYO.BIN")));
  session.Close();
}

// Chosen in the folder chooser at the first start, by a program file with a Japanese name: the
// path travels through the chooser, the settings file and every file access of the Run.
TEST(JapaneseGameFolder, IsChosenStoredListedAndRun) {
  const std::string exeName = "名前変更.exe";
  ProgramFolder folder(exeName);
  // 表, ソ and 能 end in the byte 0x5C in Shift-JIS.
  const std::string game = folder.Folder() + "日本語 データ\\ソフト表示・能力\\";
  WriteGame(game);

  auto program = folder.Start();
  auto chooser = program->WaitBox();
  ASSERT_TRUE(chooser) << "no folder chooser";
  EXPECT_EQ(chooser->caption, "Select Directory");
  EXPECT_EQ(program->MainWindow(), nullptr) << "the window opened before the chooser";
  ChooseFolder(chooser->hwnd, game.substr(0, game.size() - 1));
  Session session(std::move(program));
  ASSERT_NE(session.Window(), nullptr);
  EXPECT_EQ(folder.ReadSettings(),
            "[Quillbox]\r\nBaseDir=" + game + "\r\nScenario=0\r\nSaveData=0\r\n");

  ExpectTheWholeJob(session, game, TitleOf(exeName));
}

// Removes a folder tree whose paths the standard library cannot reach.
struct LongTree {
  std::string root;
  ~LongTree() { testsupport::RemoveTree(root); }
};

TEST(LongGameFolder, IsListedAndRunBeyondMaxPath) {
  ProgramFolder folder;
  LongTree tree{folder.Folder() + "a-folder-name-of-fifty-characters-to-nest-deeper-0\\"};
  std::string game = tree.root;
  for (char n = '1'; (game + "game\\D3\\BUSYO.BIN").size() <= 300; ++n)
    game += std::string("a-folder-name-of-fifty-characters-to-nest-deeper-") + n + "\\";
  game += "game\\";
  ASSERT_GT(std::strlen("D3\\BUSYO.BIN") + game.size(), 260u);
  WriteGame(game);

  folder.WriteSettings("[Quillbox]\r\nBaseDir=" + game + "\r\n");
  Session session(folder.Start());
  ASSERT_NE(session.Window(), nullptr);
  ExpectTheWholeJob(session, game, "quillock");
}

}  // namespace
}  // namespace e2e
