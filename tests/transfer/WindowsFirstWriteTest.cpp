// A record write to a save that the system copies into the VirtualStore at the game's first write
// (os::File): where making that copy fails, nothing reached any file, so nothing is written back
// either, and the error path makes no copy of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "os/Os.h"
#include "os/Win32.h"
#include "os/gameview/VirtualStore.h"
#include "tests/common/FaultPoints.h"
#include "tests/common/TestSupport.h"
#include "transfer/RecordFile.h"

namespace {

// Every fault point of a record write that makes the copy (the copy's steps, the record's write,
// the flush and the close), failing in turn, once and from then on. The copy takes its name at its
// rename, which the fault hook is asked before (os/Os.h): after each failure a copy stands exactly
// where that rename came before the fault, whole, and none where the fault came first (the
// write-back of the old record would otherwise make one on the error path). The error names the
// file of the failing step (the original while it is only read, then the copy), the original is as
// it was, and the next write completes.
TEST(RecordFileAsUser, AFailedCopyAtTheFirstWriteIsNotWrittenBackThroughASecondCopy) {
  testsupport::TempFolder dir;
  const std::string original = dir.Path() + "Program Files (x86)\\Game\\D3\\BUSYO.BIN";
  const std::string bytes = "ABCDEFGHIJKLabcdefghijkl";
  testsupport::MakeFolder(dir.Path() + "Program Files (x86)\\Game\\D3\\");
  testsupport::WriteFile(original, bytes);
  ASSERT_EQ(testsupport::DenyWriting(original), "");
  {
    const os::win32::UniqueFileHandle writer(
        CreateFileW(os::win32::Wide(original).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (writer) {
      if (os::win32::RunningUnderWine() && !testsupport::RunningUnprivileged())
        GTEST_SKIP() << testsupport::kPermissionsDoNotBind;
      FAIL() << "the entry that denies writing does not bind this user";
    }
  }
  const os::virtualstore::View view{{dir.Path() + "Program Files (x86)"},
                                    dir.Path() + "VirtualStore"};
  const std::string copy = *os::virtualstore::CopyPathOf(original, view);
  const std::string copyFolder = copy.substr(0, copy.find_last_of('\\') + 1);
  os::virtualstore::OverrideView(view);
  struct PutBack {
    ~PutBack() { os::virtualstore::OverrideView(std::nullopt); }
  } putBack;

  const std::string written = "ZZZZZZZZZZZZabcdefghijkl";
  bool failedBeforeTheCopy = false, failedAfterIt = false;
  for (const testsupport::Lasting lasting : testsupport::kEveryLasting) {
    SCOPED_TRACE(testsupport::Describe(lasting));
    auto check = [&](const testsupport::FaultRun& run) {
      ASSERT_TRUE(run.error) << "the fault went unreported";
      // The file of the failing step: the original while it is only read, else the copy.
      EXPECT_TRUE(run.call.path == original || run.call.path == copy) << run.call.path;
      EXPECT_EQ(run.error->path(), run.call.path) << run.error->what();
      EXPECT_EQ(testsupport::ReadFile(original), bytes);
      const auto fault = run.calls.begin() + static_cast<std::ptrdiff_t>(run.failing - 1);
      const bool named = std::any_of(run.calls.begin(), fault, [&](const auto& call) {
        return call.operation == os::FileOperation::Rename && call.path == copy;
      });
      std::string before = bytes;
      if (!named) {
        failedBeforeTheCopy = true;
        EXPECT_FALSE(testsupport::Exists(copy)) << "the error path made the copy";
        if (testsupport::Exists(copyFolder)) {
          EXPECT_EQ(testsupport::ListFolder(copyFolder), "");
        }
      } else {
        failedAfterIt = true;
        ASSERT_TRUE(testsupport::Exists(copy)) << "the copy that took its name is gone";
        before = testsupport::ReadFile(copy);
        EXPECT_TRUE(before == bytes || before == written) << "a copy cut short: " << before;
        EXPECT_EQ(testsupport::ListFolder(copyFolder), "BUSYO.BIN");
      }
      // The next write, with no fault.
      transfer::RecordFile next;
      next.Open(original, 12);
      next.Seek(1);
      next.Write("YYYYYYYYYYYY", before.data() + 12);
      next.Close();
      EXPECT_EQ(testsupport::ReadFile(copy), before.replace(12, 12, "YYYYYYYYYYYY"));
      EXPECT_EQ(testsupport::ReadFile(original), bytes);
    };
    auto prepare = [&] {
      testsupport::RemoveTree(view.store);
      if (testsupport::Exists(view.store))
        throw testsupport::FixtureFailure("cannot remove " + view.store);
    };
    auto operation = [&] {
      transfer::RecordFile file;
      file.Open(original, 12);
      char asRead[12];
      file.Read(asRead);
      file.Seek(0);
      file.Write("ZZZZZZZZZZZZ", asRead);
      file.Flush();
      file.Close();
    };
    testsupport::ForEveryFaultPoint({lasting, prepare, operation, check, nullptr});
    // The run without a fault.
    EXPECT_EQ(testsupport::ReadFile(copy), written);
    EXPECT_EQ(testsupport::ReadFile(original), bytes);
  }
  EXPECT_TRUE(failedBeforeTheCopy) << "no fault point of the copy itself";
  EXPECT_TRUE(failedAfterIt) << "no fault point after the copy";
}

}  // namespace
