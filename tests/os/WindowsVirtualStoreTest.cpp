// The VirtualStore rule against what only Windows can tell: its own comparison of names, the
// short (8.3) names that it gives long ones, and its known folders.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "os/Os.h"
#include "os/OsInternal.h"
#include "os/VirtualStore.h"
#include "os/Win32.h"
#include "tests/common/TestSupport.h"

namespace {

using os::win32::Narrow;
using os::win32::Wide;

// Every pair of letters of the scripts that the rule claims to fold: equal for the rule exactly
// when CompareStringOrdinal, ignoring case, finds them equal.
TEST(WindowsNameComparison, FoldsCaseAsCompareStringOrdinalDoes) {
  const std::vector<std::pair<wchar_t, wchar_t>> blocks = {
      {0x20, 0x12F}, {0x132, 0x17E}, {0x391, 0x3CB}, {0x400, 0x45F}, {0xFF01, 0xFF5E}};
  int differences = 0;
  for (const auto& [first, last] : blocks) {
    for (wchar_t a = first; a <= last; ++a) {
      for (wchar_t b = a; b <= last; ++b) {
        const bool windows = CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
        const bool rule =
            os::virtualstore::SameName(Narrow(std::wstring(1, a)), Narrow(std::wstring(1, b)));
        if (windows != rule && ++differences <= 10)
          ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(a) << " and U+"
                        << static_cast<unsigned>(b) << ": Windows says "
                        << (windows ? "equal" : "different");
      }
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST(WindowsShortNames, AreTheLongNamesTheyStandFor) {
  testsupport::TempFolder dir;
  const std::string root = dir.Path() + "Program Files (x86)";
  const std::string game = root + "\\Game with a long name\\";
  testsupport::MakeFolder(game + "D5\\");
  const os::virtualstore::View view{{root}, dir.Path() + "VirtualStore"};
  const std::string copy = *os::virtualstore::CopyPathOf(game + "D5\\SYSTEM.BIN", view);
  testsupport::MakeFolder(copy.substr(0, copy.find_last_of('\\') + 1));
  testsupport::WriteFile(copy, "");

  wchar_t shortName[MAX_PATH] = {};
  const DWORD n = GetShortPathNameW(Wide(game).c_str(), shortName, MAX_PATH);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
  const std::string shortGame = Narrow(shortName);
  if (shortGame == game) GTEST_SKIP() << "this volume gives no short names";

  os::virtualstore::OverrideView(view);
  EXPECT_TRUE(os::FileExists(shortGame + "D5\\SYSTEM.BIN")) << shortGame;
  EXPECT_FALSE(os::FileExists(shortGame + "D5\\BUSYO.BIN")) << shortGame;
  os::virtualstore::OverrideView(std::nullopt);
}

// The folders that the system virtualizes are read from the registry, so that a start of the
// program need not load the shell: they must be the shell's own known folders.
TEST(WindowsProtectedFolders, AreTheKnownFolders) {
  std::vector<std::string> known;
  for (const KNOWNFOLDERID* id : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86,
                                  &FOLDERID_ProgramData, &FOLDERID_Windows}) {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(*id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    if (SUCCEEDED(hr) && path) known.push_back(Narrow(path));
    CoTaskMemFree(path);
  }
  const std::vector<std::string> read = os::detail::SystemProtectedFolders();
  ASSERT_EQ(read.size(), known.size());
  for (std::size_t i = 0; i < read.size(); ++i)
    EXPECT_TRUE(os::virtualstore::SameName(read[i], known[i])) << read[i] << " / " << known[i];
}

}  // namespace
