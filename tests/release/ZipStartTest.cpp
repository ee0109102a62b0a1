// The program as a player starts it: from the folder the release zip unpacks to, for the first
// time. zip-starts.sh packs and unpacks the zip and names the unpacked program in
// QUILLOCK_UNPACKED_EXE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/Driver.h"

namespace e2e {
namespace {

TEST(UnpackedRelease, FirstStartAsksForTheFolderThenOpensTheWindow) {
  const char* exe = std::getenv("QUILLOCK_UNPACKED_EXE");
  ASSERT_NE(exe, nullptr) << "run through zip-starts.sh";
  const std::string path = exe;
  const std::string settings = path.substr(0, path.size() - 4) + ".ini";

  Program program(Wide(path));
  auto chooser = program.WaitBox();
  ASSERT_TRUE(chooser) << "no folder chooser at the first start";
  EXPECT_EQ(chooser->caption, "Select Directory");
  PressBoxButton(chooser->hwnd, IDCANCEL);

  HWND window = program.WaitMainWindow();
  ASSERT_NE(window, nullptr) << "the main window did not open";
  EXPECT_NE(FindByText(ChildrenOf(window), "実行"), nullptr);
  CloseBy(window, CloseWay::ExitButton);
  EXPECT_EQ(program.WaitExit(), 0u);
  // The settings are kept beside the program, in the unpacked folder.
  EXPECT_NE(GetFileAttributesW(Wide(settings).c_str()), INVALID_FILE_ATTRIBUTES) << settings;
}

}  // namespace
}  // namespace e2e
