// The first start, without a settings file: the folder chooser opens before the main window.
#include <gtest/gtest.h>

#include "tests/e2e/Driver.h"
#include "tests/e2e/ProgramFolder.h"

namespace e2e {
namespace {

class FirstStart : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = folder_.Start();
    auto chooser = program_->WaitBox();
    ASSERT_TRUE(chooser) << "no folder chooser";
    chooser_ = *chooser;
    EXPECT_EQ(chooser_.caption, "Select Directory");
    EXPECT_EQ(program_->MainWindow(), nullptr) << "the window opened before the chooser";
  }

  HWND WaitWindowAlone() {
    HWND window = program_->WaitMainWindow();
    EXPECT_NE(window, nullptr) << "the main window did not open after the chooser";
    EXPECT_TRUE(program_->Boxes().empty());
    return window;
  }

  ProgramFolder folder_;
  std::unique_ptr<Program> program_;
  Box chooser_;
};

TEST_F(FirstStart, CancelOpensTheWindowWithBareCodesAndWritesOnlyAtExit) {
  PressBoxButton(chooser_.hwnd, IDCANCEL);
  HWND window = WaitWindowAlone();
  ASSERT_NE(window, nullptr);

  auto controls = ChildrenOf(window);
  for (const char* code : {"DA", "DB", "DC", "DD", "DE", "DF", "DG", "DN", "D0", "D1", "D2", "D3",
                           "D4", "D5", "D6", "D7"}) {
    const Control* item = FindByText(controls, code);
    if (item) {
      EXPECT_EQ(item->Checked(), code == std::string("DA") || code == std::string("D0")) << code;
    }
  }
  EXPECT_FALSE(folder_.SettingsExist()) << "a cancelled choice wrote the settings file";

  CloseBy(window, CloseWay::ExitButton);
  EXPECT_EQ(program_->WaitExit(), 0u);
  EXPECT_EQ(folder_.ReadSettings(), "[Quillbox]\r\nScenario=0\r\nSaveData=0\r\n");
}

TEST_F(FirstStart, AChosenFolderIsStoredAndListed) {
  std::string game = folder_.MakeGameFolder("DA", "");
  ChooseFolder(chooser_.hwnd, game.substr(0, game.size() - 1));
  HWND window = WaitWindowAlone();
  ASSERT_NE(window, nullptr);

  // Stored before the window opened, with the backslash that the program appends.
  EXPECT_EQ(folder_.ReadSettings(),
            "[Quillbox]\r\nBaseDir=" + game + "\r\nScenario=0\r\nSaveData=0\r\n");
  auto controls = ChildrenOf(window);
  EXPECT_NE(FindByText(controls, "DA"), nullptr);
  EXPECT_NE(FindByText(controls, "DB  ---"), nullptr);
  EXPECT_NE(FindByText(controls, "D0  ---"), nullptr);

  CloseBy(window, CloseWay::ExitButton);
  EXPECT_EQ(program_->WaitExit(), 0u);
}

}  // namespace
}  // namespace e2e
