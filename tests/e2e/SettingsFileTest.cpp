// A game folder whose name holds "=", chosen at the first start and found again at the next. And
// a settings file that cannot be read: a folder of that name beside the program, or a file saved
// as UTF-16 text. The start reports it and the window opens; the Settings command's write is
// refused with the same cause, the window goes on answering, and Exit ends with code 0 and leaves
// the folder or the file as it was.
#include <gtest/gtest.h>

#include <thread>

#include "tests/e2e/Driver.h"
#include "tests/e2e/GameFixture.h"
#include "tests/e2e/ProgramFolder.h"

namespace e2e {
namespace {

// The first box of the program other than the one given, once it is shown.
std::optional<Box> WaitOtherBox(const Program& program, HWND other) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    for (HWND box : program.Boxes())
      if (box != other) return ReadBox(box);
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// The settings line is split at its first "=": the key is BaseDir, and the whole rest is the
// folder. Split anywhere else, the folder would be lost at every start and the chooser open
// every time.
TEST(GameFolderWithEquals, IsChosenOnceAndFoundAgainAtTheNextStart) {
  ProgramFolder folder;
  const std::string game = folder.Folder() + "a=b\\=game=\\";
  testsupport::MakeFolder(game + "DA");
  testsupport::WriteFile(game + "DA\\BUSYO.BIN", "");
  testsupport::MakeFolder(game + "D0");
  testsupport::WriteFile(game + "D0\\SYSTEM.BIN", "");
  // A summer date, which New York's winter offset would put an hour off.
  testsupport::SetWriteTime(game + "D0\\SYSTEM.BIN", SampleDate("D1").written);
  {
    auto first = folder.Start();
    auto chooser = first->WaitBox();
    ASSERT_TRUE(chooser) << "no folder chooser at the first start";
    ChooseFolder(chooser->hwnd, game.substr(0, game.size() - 1));
    HWND window = first->WaitMainWindow();
    ASSERT_NE(window, nullptr) << "the main window did not open after the chooser";
    CloseBy(window, CloseWay::ExitButton);
    EXPECT_EQ(first->WaitExit(), 0u);
  }
  EXPECT_EQ(folder.ReadSettings(),
            "[Quillbox]\r\nBaseDir=" + game + "\r\nScenario=0\r\nSaveData=0\r\n");

  auto next = folder.Start();
  HWND window = next->WaitMainWindow();
  ASSERT_NE(window, nullptr) << "no main window at the next start (" << next->Boxes().size()
                             << " boxes open: the chooser again?)";
  EXPECT_TRUE(next->Boxes().empty());
  Labels labels;
  for (const char* code :
       {"DB", "DC", "DD", "DE", "DF", "DG", "DN", "D1", "D2", "D3", "D4", "D5", "D6", "D7"})
    labels[code] = Plain(std::string(code) + "  ---");
  labels["DA"] = Plain("DA");
  labels["D0"] = DatedAt("D0", SampleDate("D1"));
  ExpectLabels(window, labels);
  CloseBy(window, CloseWay::ExitButton);
  EXPECT_EQ(next->WaitExit(), 0u);
}

enum class Unreadable { Folder, Utf16File };

const char* NameOf(Unreadable kind) { return kind == Unreadable::Folder ? "Folder" : "Utf16File"; }
void PrintTo(Unreadable kind, std::ostream* out) { *out << NameOf(kind); }

class UnreadableSettingsFile : public ::testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableSettingsFile, IsReportedNeverWrittenAndTheProgramGoesOn) {
  const bool isFolder = GetParam() == Unreadable::Folder;
  ProgramFolder folder;
  const std::string game = folder.MakeGameFolder("DA", "");
  // A stored folder that the program would open, were it to read the file.
  const std::string utf16 =
      testsupport::Utf16File("[Quillbox]\r\nBaseDir=" + game + "\r\nScenario=0\r\n", false);
  if (isFolder)
    testsupport::MakeFolder(folder.SettingsPath());
  else
    folder.WriteSettings(utf16);
  auto program = folder.Start();

  auto atStart = program->WaitBox();
  ASSERT_TRUE(atStart) << "no error box at start";
  EXPECT_EQ(atStart->caption, "quillock");
  EXPECT_NE(atStart->message.find(folder.SettingsPath()), std::string::npos) << atStart->message;
  if (!isFolder) {
    EXPECT_NE(atStart->message.find("UTF-16"), std::string::npos) << atStart->message;
  }
  EXPECT_EQ(program->MainWindow(), nullptr) << "the window opened before the error box";
  PressBoxButton(atStart->hwnd, IDOK);
  HWND window = program->WaitMainWindow();
  ASSERT_NE(window, nullptr) << "the main window did not open after OK";

  auto controls = ChildrenOf(window);
  const Control* settings = FindByText(controls, "設定");
  ASSERT_NE(settings, nullptr);
  PostClick(settings->hwnd);
  auto chooser = program->WaitBox();
  ASSERT_TRUE(chooser) << "no folder chooser";
  EXPECT_EQ(chooser->caption, "Select Directory");
  ChooseFolder(chooser->hwnd, game.substr(0, game.size() - 1));
  auto refused = WaitOtherBox(*program, chooser->hwnd);
  ASSERT_TRUE(refused) << "no error box after the folder choice";
  EXPECT_EQ(refused->caption, "quillock");
  EXPECT_NE(refused->message.find(folder.SettingsPath()), std::string::npos) << refused->message;
  PressBoxButton(refused->hwnd, IDOK);

  // The window answers; its lists were not refreshed, so DB still shows its bare code.
  const Control* db = FindByText(ChildrenOf(window), "DB");
  ASSERT_NE(db, nullptr);
  ClickRadio(db->hwnd);
  EXPECT_TRUE(db->Checked());
  EXPECT_TRUE(program->Boxes().empty());

  CloseBy(window, CloseWay::ExitButton);
  EXPECT_EQ(program->WaitExit(), 0u) << "no end, or not with code 0";
  if (isFolder) {
    EXPECT_EQ(testsupport::ListFolder(folder.SettingsPath()), "");
  } else {
    EXPECT_TRUE(testsupport::SameBytes(utf16, folder.ReadSettings())) << "the UTF-16 file changed";
  }
  EXPECT_EQ(testsupport::ListFolder(folder.Folder()), "game quillock.exe quillock.ini");
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableSettingsFile,
                         ::testing::Values(Unreadable::Folder, Unreadable::Utf16File),
                         [](const auto& param) { return std::string(NameOf(param.param)); });

}  // namespace
}  // namespace e2e
