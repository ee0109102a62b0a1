// A record write to a save that the system copies into the VirtualStore at the game's first write
// (os::File): where making that copy fails, nothing reached any file, so nothing is written back
// either, and the error path makes no copy of its own.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "os/Os.h"
#include "os/Win32.h"
#include "os/gameview/VirtualStore.h"
#include "tests/common/TestSupport.h"
#include "transfer/RecordFile.h"

namespace {

TEST(RecordFileAsUser, AFailedCopyAtTheFirstWriteIsNotWrittenBackThroughASecondCopy) {
  testsupport::TempFolder dir;
  const std::string original = dir.Path() + "Program Files (x86)\\Game\\D3\\BUSYO.BIN";
  testsupport::MakeFolder(dir.Path() + "Program Files (x86)\\Game\\D3\\");
  testsupport::WriteFile(original, "ABCDEFGHIJKLabcdefghijkl");
  ASSERT_EQ(testsupport::DenyWriting(original), "");
  const os::win32::UniqueFileHandle writer(
      CreateFileW(os::win32::Wide(original).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (writer) {
    if (os::win32::RunningUnderWine() && !testsupport::RunningUnprivileged())
      GTEST_SKIP() << testsupport::kPermissionsDoNotBind;
    FAIL() << "the entry that denies writing does not bind this user";
  }
  const os::virtualstore::View view{{dir.Path() + "Program Files (x86)"},
                                    dir.Path() + "VirtualStore"};
  const std::string copy = *os::virtualstore::CopyPathOf(original, view);
  os::virtualstore::OverrideView(view);
  // The copy's first attempt fails; any later one would succeed.
  bool failed = false;
  os::SetFaultHook([&](os::FileOperation operation, const std::string& path) {
    if (operation != os::FileOperation::Write || path != copy || failed) return false;
    failed = true;
    return true;
  });

  transfer::RecordFile file;
  file.Open(original, 12);
  char asRead[12];
  file.Read(asRead);
  file.Seek(0);
  try {
    file.Write("ZZZZZZZZZZZZ", asRead);
    ADD_FAILURE() << "the failed copy went unreported";
  } catch (const os::FileError& e) {
    EXPECT_EQ(e.path(), copy) << e.what();
  }
  file.Close();
  os::SetFaultHook(nullptr);
  os::virtualstore::OverrideView(std::nullopt);
  EXPECT_TRUE(failed);
  EXPECT_FALSE(testsupport::Exists(copy)) << "the error path made the copy";
  EXPECT_EQ(testsupport::ReadFile(original), "ABCDEFGHIJKLabcdefghijkl");
}

}  // namespace
