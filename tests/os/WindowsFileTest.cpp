// The settings rewrite against what a real Windows machine does around it: attributes that must
// survive, other programs' handles, names that are not valid UTF-16.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "os/Os.h"
#include "os/Win32.h"
#include "tests/common/TestSupport.h"

namespace {

using os::FileError;
using os::win32::Narrow;
using os::win32::UniqueFileHandle;
using os::win32::Wide;
using testsupport::TempFolder;

TEST(WindowsRewrite, AHiddenSettingsFileStaysHidden) {
  TempFolder dir;
  const std::string path = dir.Path() + "Quillock.ini";
  testsupport::WriteFile(path, "old");
  ASSERT_TRUE(SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_HIDDEN));
  os::WriteFileAtomically(path, "new");
  EXPECT_EQ(testsupport::ReadFile(path), "new");
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// Another program holds the settings file without letting it be deleted (a scanner, an
// indexer) and lets go after holdMs.
struct HolderCase {
  const char* label;
  DWORD share;
  int holdMs;
  bool writeSucceeds;  // the rewrite waits about a second for such a holder
};

void PrintTo(const HolderCase& c, std::ostream* out) { *out << c.label; }

class ABriefHolder : public ::testing::TestWithParam<HolderCase> {};

TEST_P(ABriefHolder, IsWaitedOutAndALongOneIsAnErrorNamingTheFile) {
  const HolderCase& c = GetParam();
  TempFolder dir;
  const std::string path = dir.Path() + "Quillock.ini";
  testsupport::WriteFile(path, "old");
  UniqueFileHandle held(CreateFileW(Wide(path).c_str(), GENERIC_READ, c.share, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held);
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
    held.Reset();
  });
  std::string error;
  try {
    os::WriteFileAtomically(path, "new");
  } catch (const FileError& e) {
    error = e.what();
    EXPECT_EQ(e.path(), path);
  }
  holder.join();
  if (c.writeSucceeds) {
    EXPECT_EQ(error, "");
    EXPECT_EQ(testsupport::ReadFile(path), "new");
  } else {
    EXPECT_NE(error.find("\"" + path + "\""), std::string::npos) << error;
    EXPECT_EQ(testsupport::ReadFile(path), "old");
  }
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "Quillock.ini");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ABriefHolder,
    ::testing::Values(HolderCase{"reader_sharing_read_brief", FILE_SHARE_READ, 200, true},
                      HolderCase{"reader_sharing_read_write_brief",
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, 200, true},
                      HolderCase{"reader_sharing_read_long", FILE_SHARE_READ, 2500, false},
                      HolderCase{"reader_sharing_read_write_long",
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, 2500, false}),
    [](const ::testing::TestParamInfo<HolderCase>& p) { return std::string(p.param.label); });

// NTFS takes names that are not valid UTF-16; such a folder, chosen by the user, must be the
// same folder after its name has been through UTF-8.
TEST(WindowsNames, AFolderNameWithAnUnpairedSurrogateSurvivesUtf8) {
  TempFolder dir;
  const std::wstring name = std::wstring(L"\u30C7") + wchar_t(0xD800) + L"x";
  const std::wstring folder = Wide(dir.Path()) + name;
  if (!CreateDirectoryW(folder.c_str(), nullptr))
    GTEST_SKIP() << "this file system takes no such name (error " << GetLastError() << ")";
  const std::string utf8 = Narrow(folder);
  EXPECT_EQ(Wide(utf8), folder);
  const std::string path = utf8 + "\\Quillock.ini";
  os::WriteFileAtomically(path, "x");
  EXPECT_TRUE(os::FileExists(path));
  WIN32_FIND_DATAW found{};
  os::win32::UniqueFindHandle find(FindFirstFileW((folder + L"\\*.ini").c_str(), &found));
  ASSERT_TRUE(find) << "the file went elsewhere";
  EXPECT_EQ(std::wstring(found.cFileName), L"Quillock.ini");
  ASSERT_TRUE(DeleteFileW((folder + L"\\Quillock.ini").c_str()));
  ASSERT_TRUE(RemoveDirectoryW(folder.c_str()));
}

}  // namespace
