// The settings rewrite against what a real Windows machine does around it: attributes that must
// survive, other programs' handles, names that are not valid UTF-16.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "os/Os.h"
#include "os/Win32.h"
#include "tests/common/StartProcess.h"
#include "tests/common/TestClock.h"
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

// Another program holds the settings file (a scanner, an indexer) and lets go at a moment after
// the start of the call; or it opens the rewrite's new file the moment it is closed, as scanners
// do, and stands in the way of its rename to the complete name. The call waits for a second from
// its start (os/Os.h): a brief holder lets go at 999 ms and is waited out, a long one at 1001 ms
// and is reported, unless it stands in nobody's way. Each holder is met once, or (again) a second
// time by a later call: the bound of the wait starts at each call. The waits take their time from
// a clock that the test moves: nothing sleeps.
enum class Access { Rewrite, Read };
enum class Held { Settings, NewFile };

constexpr std::chrono::milliseconds kBrief{999}, kLong{1001};

struct HolderCase {
  const char* label;
  Access access;
  DWORD share;
  std::chrono::milliseconds letGoAt;  // after the start of the call
  bool succeeds;
  Held held = Held::Settings;
  bool again = false;
};

void PrintTo(const HolderCase& c, std::ostream* out) { *out << c.label; }

// Holds a file the way the case says until it lets go.
class Holder {
 public:
  Holder(const std::string& path, DWORD share)
      : held_(CreateFileW(Wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)),
        opened_(held_.Valid()) {}
  bool Opened() const { return opened_; }
  void LetGo() { held_.Reset(); }

 private:
  UniqueFileHandle held_;
  bool opened_;
};

class ABriefHolder : public ::testing::TestWithParam<HolderCase> {
 protected:
  ~ABriefHolder() override { os::SetFaultHook(nullptr); }
};

TEST_P(ABriefHolder, IsWaitedOutAndALongOneIsAnErrorNamingTheFile) {
  const HolderCase& c = GetParam();
  TempFolder dir;
  const std::string path = dir.Path() + "Quillock.ini";
  testsupport::WriteFile(path, "old");
  std::optional<Holder> holders[2];  // one for each round; the clock may let go of one late
  testsupport::TestClock clock;
  for (int round = 0; round < (c.again ? 2 : 1); ++round) {
    SCOPED_TRACE(round == 0 ? "the first holder" : "a holder met by a later call");
    std::optional<Holder>& holder = holders[round];
    const std::chrono::milliseconds start = clock.Waited();
    auto hold = [&](const std::string& file) {
      holder.emplace(file, c.share);
      clock.At(start + c.letGoAt, [&holder] { holder->LetGo(); });
    };
    if (c.held == Held::Settings) {
      hold(path);
    } else {
      // The new file's rename asks the fault hook first: the scanner opens it just then.
      os::SetFaultHook([&](os::FileOperation operation, const std::string&) {
        if (operation != os::FileOperation::Rename || holder) return false;
        WIN32_FIND_DATAW found{};
        const os::win32::UniqueFindHandle written(
            FindFirstFileW(Wide(path + ".tmp-*").c_str(), &found));
        if (written) hold(dir.Path() + Narrow(found.cFileName));
        return false;
      });
    }
    std::string error, contents;
    try {
      if (c.access == Access::Rewrite)
        os::WriteFileAtomically(path, "new");
      else
        EXPECT_TRUE(os::ReadWholeFile(path, contents, 1024));
    } catch (const FileError& e) {
      error = e.what();
      EXPECT_EQ(e.path(), path);
    }
    os::SetFaultHook(nullptr);
    ASSERT_TRUE(holder && holder->Opened()) << "no holder";
    holder->LetGo();
    const std::string expected = c.access == Access::Rewrite && c.succeeds ? "new" : "old";
    if (c.succeeds) {
      EXPECT_EQ(error, "");
      if (c.access == Access::Read) {
        EXPECT_EQ(contents, "old");
      }
    } else {
      EXPECT_NE(error.find("\"" + path + "\""), std::string::npos) << error;
    }
    EXPECT_EQ(testsupport::ReadFile(path), expected);
    EXPECT_EQ(testsupport::ListFolder(dir.Path()), "Quillock.ini");
  }
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

INSTANTIATE_TEST_SUITE_P(
    Table, ABriefHolder,
    ::testing::Values(
        HolderCase{"reader_sharing_read_brief", Access::Rewrite, FILE_SHARE_READ, kBrief, true},
        HolderCase{"reader_sharing_read_write_brief", Access::Rewrite,
                   FILE_SHARE_READ | FILE_SHARE_WRITE, kBrief, true},
        HolderCase{"reader_sharing_read_long", Access::Rewrite, FILE_SHARE_READ, kLong, false},
        HolderCase{"reader_sharing_read_write_long", Access::Rewrite,
                   FILE_SHARE_READ | FILE_SHARE_WRITE, kLong, false},
        // One that lets the file be deleted never stands in the way of the replace.
        HolderCase{"reader_sharing_all_long", Access::Rewrite, kShareAll, kLong, true},
        // The read at start: a holder that does not share reading.
        HolderCase{"exclusive_holder_at_read_brief", Access::Read, 0, kBrief, true},
        HolderCase{"exclusive_holder_at_read_long", Access::Read, 0, kLong, false},
        HolderCase{"reader_sharing_read_brief_again", Access::Rewrite, FILE_SHARE_READ, kBrief,
                   true, Held::Settings, true},
        HolderCase{"exclusive_holder_at_read_brief_again", Access::Read, 0, kBrief, true,
                   Held::Settings, true},
        // A scanner on the new file, which it opens as soon as the file is closed.
        HolderCase{"scanner_on_the_new_file_brief", Access::Rewrite, FILE_SHARE_READ, kBrief, true,
                   Held::NewFile},
        HolderCase{"scanner_on_the_new_file_brief_again", Access::Rewrite,
                   FILE_SHARE_READ | FILE_SHARE_WRITE, kBrief, true, Held::NewFile, true}),
    [](const ::testing::TestParamInfo<HolderCase>& p) { return std::string(p.param.label); });

// Makes a symbolic link; returns why none was made, or an empty text. Windows lets an ordinary
// user make links only in Developer Mode; where none can be made, there is nothing to show. Wine 8
// answers success and makes none: what stands at the name tells.
std::string MakeSymbolicLink(const std::string& link, const wchar_t* target) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const std::wstring name = Wide(link);
  if (!CreateSymbolicLinkW(name.c_str(), target, kUnprivileged) &&
      !CreateSymbolicLinkW(name.c_str(), target, 0))
    return "Windows made no symbolic link (" + os::win32::SystemErrorText(GetLastError()) +
           "): it makes them only with administrator rights or with Developer Mode on";
  WIN32_FIND_DATAW found{};
  const os::win32::UniqueFindHandle find(FindFirstFileW(name.c_str(), &found));
  if (!find.Valid()) return "the system answered success but made no symbolic link (as Wine does)";
  return {};
}

TEST(WindowsRewrite, ASymbolicLinkStaysALinkAndItsTargetGetsTheNewText) {
  TempFolder dir;
  testsupport::MakeFolder(dir.Path() + "real");
  const std::string target = dir.Path() + "real\\Quillock.ini";
  const std::string link = dir.Path() + "Quillock.ini";
  testsupport::WriteFile(target, "old");
  if (const std::string why = MakeSymbolicLink(link, L"real\\Quillock.ini"); !why.empty())
    GTEST_SKIP() << why;
  os::WriteFileAtomically(link, "new");
  const DWORD attributes = GetFileAttributesW(Wide(link).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(testsupport::ReadFile(target), "new");
  EXPECT_EQ(testsupport::ListFolder(dir.Path() + "real"), "Quillock.ini");

  const std::string dangling = dir.Path() + "dangling.ini";
  ASSERT_EQ(MakeSymbolicLink(dangling, L"gone\\Quillock.ini"), "");
  const DWORD before = GetFileAttributesW(Wide(dangling).c_str());
  try {
    os::WriteFileAtomically(dangling, "new");
    ADD_FAILURE() << "a dangling link was written";
  } catch (const FileError& e) {
    EXPECT_EQ(e.kind(), FileError::Kind::NotFound) << e.what();
    EXPECT_NE(std::string(e.what()).find("\"" + dangling + "\": it is a link"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(GetFileAttributesW(Wide(dangling).c_str()), before);
  EXPECT_EQ(testsupport::ListFolder(dir.Path()), "Quillock.ini dangling.ini real");
}

// ---- A rewrite killed at any moment ----

// The two texts the child writes in turn, the first also the file's text before: large enough
// that a kill lands inside a rewrite's steps as often as between them.
std::string RewriteText(int which) {
  return which == 0 ? std::string(2 << 20, 'a') : std::string(3 << 19, 'b');
}

constexpr wchar_t kLoopVariable[] = L"QUILLOCK_REWRITE_LOOP";

// The child of the test below: rewrites the file that the variable names until it is killed,
// and says so by a file "started" beside it after the first rewrite. It is a test only in the
// process that the test below starts, with the variable set: in any other run there is no such
// test to count.
class ChildRewrite : public ::testing::Test {
 public:
  explicit ChildRewrite(std::string settings) : settings_(std::move(settings)) {}
  void TestBody() override {
    const std::string texts[] = {RewriteText(0), RewriteText(1)};
    for (int i = 1;; ++i) {
      os::WriteFileAtomically(settings_, texts[i % 2]);
      if (i == 1)
        testsupport::WriteFile(settings_.substr(0, settings_.rfind('\\') + 1) + "started", "");
    }
  }

 private:
  std::string settings_;
};

[[maybe_unused]] const bool kChildRegistered = [] {
  wchar_t path[4096];
  const DWORD n = GetEnvironmentVariableW(kLoopVariable, path, static_cast<DWORD>(std::size(path)));
  if (n == 0 || n >= std::size(path)) return false;
  const std::string settings = Narrow(std::wstring_view(path, n));
  ::testing::RegisterTest("KilledRewrite", "ChildRewritesUntilKilled", nullptr, nullptr, __FILE__,
                          __LINE__, [settings] { return new ChildRewrite(settings); });
  return true;
}();

// Killed at random moments of its rewrites, a process leaves the settings path holding one whole
// text, never nothing and never a part; what the kills leave beside it goes at the next rewrite.
// Four children run at once, each on a file of its own: most of a trial is Wine starting one.
TEST(KilledRewrite, LeavesTheWholeOldOrTheWholeNewFile) {
  struct Child {
    TempFolder dir;
    std::string path = dir.Path() + "Quillock.ini";
    std::string started = dir.Path() + "started";
    os::win32::UniqueKernelHandle process;
  };
  constexpr int kChildren = 4, kRounds = 25;
  Child children[kChildren];
  const std::string texts[] = {RewriteText(0), RewriteText(1)};
  for (Child& child : children) testsupport::WriteFile(child.path, texts[0]);
  std::wstring commandLine =
      L"\"" + Wide(os::ExecutablePath()) +
      L"\" --gtest_brief=1 --gtest_filter=KilledRewrite.ChildRewritesUntilKilled";
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pauseMs(0, 40);
  int missing = 0, partial = 0, endedBeforeTheKill = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (Child& child : children) {
      if (testsupport::Exists(child.started)) {
        ASSERT_TRUE(DeleteFileW(Wide(child.started).c_str()));
      }
      ASSERT_TRUE(SetEnvironmentVariableW(kLoopVariable, Wide(child.path).c_str()));
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION info{};
      ASSERT_TRUE(testsupport::StartProcess(L"", commandLine, false, L"", startup, info))
          << GetLastError();
      child.process.Reset(info.hProcess);
      CloseHandle(info.hThread);  // unchecked: only the process is waited for
    }
    for (Child& child : children) {
      while (!testsupport::Exists(child.started) &&
             WaitForSingleObject(child.process.Get(), 5) == WAIT_TIMEOUT) {
      }
      Sleep(static_cast<DWORD>(pauseMs(random)));
      if (!TerminateProcess(child.process.Get(), 9)) ++endedBeforeTheKill;
      ASSERT_EQ(WaitForSingleObject(child.process.Get(), 10000), WAIT_OBJECT_0);
      if (!testsupport::Exists(child.path)) {
        ++missing;
        testsupport::WriteFile(child.path, texts[0]);
      } else if (const std::string now = testsupport::ReadFile(child.path);
                 now != texts[0] && now != texts[1]) {
        ++partial;
        testsupport::WriteFile(child.path, texts[0]);
      }
    }
  }
  ASSERT_TRUE(SetEnvironmentVariableW(kLoopVariable, nullptr));
  const int kills = kChildren * kRounds;
  EXPECT_EQ(missing, 0) << "of " << kills << " kills (seed " << seed << ")";
  EXPECT_EQ(partial, 0) << "of " << kills << " kills (seed " << seed << ")";
  EXPECT_EQ(endedBeforeTheKill, 0);
  for (Child& child : children) {
    os::WriteFileAtomically(child.path, "done");
    EXPECT_EQ(testsupport::ListFolder(child.dir.Path()), "Quillock.ini started");
  }
}

// NTFS takes names that are not valid UTF-16; such a folder, chosen by the user, must be the
// same folder after its name has been through UTF-8.
TEST(WindowsNames, AFolderNameWithAnUnpairedSurrogateSurvivesUtf8) {
  TempFolder dir;
  const std::wstring name = std::wstring(L"\u30C7") + wchar_t(0xD800) + L"x";
  const std::wstring folder = Wide(dir.Path()) + name;
  if (!CreateDirectoryW(folder.c_str(), nullptr))
    GTEST_SKIP() << "this file system takes no folder name with an unpaired surrogate ("
                 << os::win32::SystemErrorText(GetLastError()) << ")";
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
