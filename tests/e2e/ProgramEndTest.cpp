// How the program ends: every way of closing the window stores the selections and exits with
// code 0; an error at start shows the error box, captioned with the program file's name, before
// the window; OK carries on and Abort ends the program.
#include <gtest/gtest.h>

#include "tests/e2e/Driver.h"
#include "tests/e2e/ProgramFolder.h"

namespace e2e {
namespace {

class ClosingTheWindow : public ::testing::TestWithParam<CloseWay> {};

TEST_P(ClosingTheWindow, StoresBothSelectionsAndExitsWithCodeZero) {
  ProgramFolder folder;
  std::string game = folder.MakeGameFolder("DADC", "D5");
  folder.WriteSettings("[Quillbox]\r\nBaseDir=" + game + "\r\n");
  auto program = folder.Start();
  HWND window = program->WaitMainWindow();
  ASSERT_NE(window, nullptr) << "the main window did not open";

  auto controls = ChildrenOf(window);
  const Control* dc = FindByText(controls, "DC");
  const Control* d5 = nullptr;
  for (const Control& c : controls)
    if (c.text.rfind("D5", 0) == 0) d5 = &c;
  ASSERT_NE(dc, nullptr);
  ASSERT_NE(d5, nullptr);
  ClickRadio(dc->hwnd);
  ClickRadio(d5->hwnd);
  EXPECT_TRUE(dc->Checked());
  EXPECT_TRUE(d5->Checked());

  CloseBy(window, GetParam());
  EXPECT_EQ(program->WaitExit(), 0u) << "no end, or not with code 0";
  EXPECT_EQ(folder.ReadSettings(),
            "[Quillbox]\r\nBaseDir=" + game + "\r\nScenario=2\r\nSaveData=5\r\n");
}

INSTANTIATE_TEST_SUITE_P(EveryWay, ClosingTheWindow,
                         ::testing::Values(CloseWay::ExitButton, CloseWay::CloseMessage,
                                           CloseWay::CloseCommand, CloseWay::AltF4Message,
                                           CloseWay::AltF4Typed),
                         [](const ::testing::TestParamInfo<CloseWay>& way) {
                           return std::string(NameOf(way.param));
                         });

// A stored scenario index that the list refuses raises an error while the window is created.
// The program file is stored as Y.exe, so its title, the error box's caption, is "Y".
class ErrorAtStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // No scenario folder exists: a refresh that ran would mark every scenario missing.
    std::string game = folder_.MakeGameFolder("", "");
    base_ = "[Quillbox]\r\nBaseDir=" + game + "\r\n";
    folder_.WriteSettings(base_ + "Scenario=9\r\nSaveData=3\r\n");
    program_ = folder_.Start();
    auto box = program_->WaitBox();
    ASSERT_TRUE(box) << "no error box";
    box_ = *box;
    EXPECT_EQ(program_->MainWindow(), nullptr) << "the window opened before the error box";
  }

  ProgramFolder folder_{"Y.exe"};
  std::string base_;
  std::unique_ptr<Program> program_;
  Box box_;
};

TEST_F(ErrorAtStart, IsCaptionedWithTheProgramFileNameAndTheWindowOpensAfterOk) {
  EXPECT_EQ(box_.caption, "Y");
  EXPECT_NE(box_.message.find("9"), std::string::npos) << box_.message;
  PressBoxButton(box_.hwnd, IDOK);

  HWND window = program_->WaitMainWindow();
  ASSERT_NE(window, nullptr) << "the main window did not open after OK";
  EXPECT_TRUE(program_->Boxes().empty());
  // The refresh stopped at the refused index: the labels are still the bare codes.
  auto controls = ChildrenOf(window);
  for (const char* code : {"DA", "DN", "D0", "D7"}) EXPECT_NE(FindByText(controls, code), nullptr);

  CloseBy(window, CloseWay::ExitButton);
  EXPECT_EQ(program_->WaitExit(), 0u);
  // The settings file is Y.ini, and the index the list really had repairs the stored one.
  EXPECT_EQ(folder_.ReadSettings(), base_ + "Scenario=0\r\nSaveData=0\r\n");
  EXPECT_FALSE(testsupport::Exists(folder_.Folder() + "quillock.ini"));
}

TEST_F(ErrorAtStart, AbortEndsWithCodeZeroAndStillStoresTheSelections) {
  PressBoxButton(box_.hwnd, IDABORT);
  EXPECT_EQ(program_->WaitExit(), 0u) << "no end, or not with code 0";
  EXPECT_EQ(folder_.ReadSettings(), base_ + "Scenario=0\r\nSaveData=0\r\n");
}

}  // namespace
}  // namespace e2e
