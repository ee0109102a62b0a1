// The VirtualStore rule against what only Windows can tell: its own comparison of names, the
// short (8.3) names that it gives long ones, its known folders, and the copy that the game makes
// at its first write of an original that refuses it.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "os/Os.h"
#include "os/Paths.h"
#include "os/Win32.h"
#include "os/gameview/GameView.h"
#include "os/gameview/HowTheGameRuns.h"
#include "os/gameview/SystemViewWin32.h"
#include "os/gameview/VirtualStore.h"
#include "tests/common/FaultPoints.h"
#include "tests/common/TestClock.h"
#include "tests/common/TestSupport.h"

// After <windows.h>, which os/Win32.h brings.
#include <sddl.h>

namespace {

using os::FileError;
using os::win32::Narrow;
using os::win32::UniqueFileHandle;
using os::win32::Wide;
using namespace std::chrono_literals;

// Every pair of letters of the scripts that the rule claims to fold: equal for the rule exactly
// when CompareStringOrdinal, ignoring case, finds them equal. Each block is whole, gaps and all
// (Latin-1 with Latin Extended-A; Greek from Ά to ώ, the letters with tonos included; basic
// Cyrillic; Ґ ґ; full-width Latin), so that a letter the table lacks inside one shows.
TEST(WindowsNameComparison, FoldsCaseAsCompareStringOrdinalDoes) {
  const std::vector<std::pair<wchar_t, wchar_t>> blocks = {
      {0x20, 0x17F}, {0x386, 0x3CE}, {0x400, 0x45F}, {0x490, 0x491}, {0xFF01, 0xFF5E}};
  int differences = 0;
  for (const auto& [first, last] : blocks) {
    for (wchar_t a = first; a <= last; ++a) {
      for (wchar_t b = a; b <= last; ++b) {
        const bool windows = CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
        const bool rule = os::SameName(Narrow(std::wstring(1, a)), Narrow(std::wstring(1, b)));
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
  // As given, in the literal form and in the device form, which the system resolves alike.
  for (const std::string& prefix :
       {std::string(), std::string("\\\\?\\"), std::string("\\\\.\\")}) {
    EXPECT_TRUE(os::FileExists(prefix + shortGame + "D5\\SYSTEM.BIN")) << prefix + shortGame;
    EXPECT_FALSE(os::FileExists(prefix + shortGame + "D5\\BUSYO.BIN")) << prefix + shortGame;
  }
  EXPECT_TRUE(os::FileExists("\\\\.\\" + game + "Saves\\..\\D5\\SYSTEM.BIN"));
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
    EXPECT_TRUE(os::SameName(read[i], known[i])) << read[i] << " / " << known[i];
}

// A Layers key deleted while its flags are read (a tool that resets the compatibility settings)
// fails every further index alike: the list ends there instead of going on through every index.
TEST(WindowsCompatibilityFlags, AKeyDeletedWhileItsFlagsAreReadEndsTheList) {
  const std::wstring parent = L"Software\\Quillock tests " + std::to_wstring(GetCurrentProcessId());
  const std::wstring path = parent + L"\\Layers";
  HKEY created = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &created, nullptr),
            ERROR_SUCCESS);
  const os::win32::UniqueRegistryKey key(created);
  const std::wstring flags = L"~ RUNASADMIN";
  ASSERT_EQ(RegSetValueExW(key.Get(), L"C:\\Games\\Game\\GAME.EXE", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(flags.c_str()),
                           static_cast<DWORD>((flags.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const std::vector<os::detail::LayersValue> values = os::detail::LayersIn(key.Get());
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].program, "C:\\Games\\Game\\GAME.EXE");
  EXPECT_EQ(values[0].flags, "~ RUNASADMIN");
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str()), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, parent.c_str()), ERROR_SUCCESS);
  EXPECT_TRUE(os::detail::LayersIn(key.Get()).empty());
}

// The manifest of the game's program, as the loader takes it: built into the program (a program
// of the tests' own, whose resource script gives it one asking for administrator rights), else
// the file "<program>.manifest" beside it; a program with neither asks for no level.
TEST(WindowsGameManifest, IsReadFromTheProgramOrBesideIt) {
  using os::virtualstore::ExecutionLevel;
  using os::virtualstore::RequestedLevelIn;
  const std::string here =
      os::ExecutablePath().substr(0, os::ExecutablePath().find_last_of('\\') + 1);
  ASSERT_TRUE(testsupport::Exists(here + "elevated_game.exe")) << "not beside the tests: " << here;
  EXPECT_EQ(RequestedLevelIn(os::detail::ManifestOf(here + "elevated_game.exe")),
            ExecutionLevel::RequireAdministrator);
  testsupport::TempFolder dir;
  testsupport::WriteFile(dir.Path() + "GAME.EXE", "MZ");
  testsupport::WriteFile(dir.Path() + "GAME.EXE.manifest",
                         "<assembly><trustInfo><security><requestedPrivileges>"
                         "<requestedExecutionLevel level=\"highestAvailable\"/>"
                         "</requestedPrivileges></security></trustInfo></assembly>");
  EXPECT_EQ(RequestedLevelIn(os::detail::ManifestOf(dir.Path() + "GAME.EXE")),
            ExecutionLevel::HighestAvailable);
  testsupport::WriteFile(dir.Path() + "OTHER.EXE", "MZ");
  EXPECT_EQ(os::detail::ManifestOf(dir.Path() + "OTHER.EXE"), "");
}

// The player is the user signed in to the session, asked of the session itself: the tests run as
// that user, so it is their own account.
TEST(WindowsSessionUser, IsTheAccountSignedInToThisSession) {
  const std::string session = os::detail::SessionUser();
  if (session.empty() && os::win32::RunningUnderWine())
    GTEST_SKIP() << "Wine tells no user of a session (the program then takes its own account)";
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  const os::win32::UniqueKernelHandle owner(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);  // fails, telling the size
  std::vector<char> user(size);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text));
  const std::string own = Narrow(text);
  LocalFree(text);
  EXPECT_EQ(session, own);
}

// ---- The copy at the first write ----

// The file's content, read as a program that shares everything reads it.
std::string ReadSharingAll(const std::string& path) {
  const UniqueFileHandle file(CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return "<cannot open " + path + ">";
  std::string text(4096, '\0');
  DWORD done = 0;
  if (!ReadFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &done, nullptr))
    return "<cannot read " + path + ">";
  text.resize(done);
  return text;
}

DWORD AttributesOf(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) & ~DWORD{FILE_ATTRIBUTE_ARCHIVE};
}

// A hidden save of a game under a folder that the test declares virtualized, which the user may
// read but not write: the file the game opens for writing and the system copies at its first write.
// Runs where such an entry binds the user: on Windows always (a denial binds an administrator as
// well); under Wine only for a user other than root, since Wine makes the entry the file's Unix
// mode (measured: owner and group lose their write bits), which root passes by.
class FirstWriteAsUser : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::MakeFolder(game_ + "D3\\");
    testsupport::WriteFile(original_, original_bytes_);
    ASSERT_TRUE(SetFileAttributesW(Wide(original_).c_str(), FILE_ATTRIBUTE_HIDDEN));
    const std::string denied = testsupport::DenyWriting(original_);
    ASSERT_EQ(denied, "") << "cannot deny writing " << original_;
    const UniqueFileHandle writer(CreateFileW(Wide(original_).c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (writer) {
      if (os::win32::RunningUnderWine() && !testsupport::RunningUnprivileged())
        GTEST_SKIP() << testsupport::kPermissionsDoNotBind;
      FAIL() << "the entry that denies writing does not bind this user";
    }
    ASSERT_EQ(AttributesOf(original_), DWORD{FILE_ATTRIBUTE_HIDDEN});
    os::virtualstore::OverrideView(view_);
  }
  void TearDown() override {
    os::virtualstore::OverrideView(std::nullopt);
    os::SetFaultHook(nullptr);
  }

  testsupport::TempFolder dir_;
  std::string game_ = dir_.Path() + "Program Files (x86)\\Game\\";
  std::string original_ = game_ + "D3\\BUSYO.BIN";
  std::string original_bytes_ = "0123456789abcdefghijklmnopqrstuvwxyz";
  os::virtualstore::View view_{{dir_.Path() + "Program Files (x86)"}, dir_.Path() + "VirtualStore"};
  // Where the copy goes is known before any copy exists.
  std::string copy_ = *os::virtualstore::CopyPathOf(original_, view_);
  std::string copyFolder_ = copy_.substr(0, copy_.find_last_of('\\') + 1);
};

TEST_F(FirstWriteAsUser, OpensAndReadsTheOriginalAndCopiesItAtTheFirstWrite) {
  os::File file = os::File::OpenExistingReadWrite(original_);
  std::string read(original_bytes_.size(), '\0');
  ASSERT_EQ(file.ReadAt(0, read.data(), read.size()), read.size());
  EXPECT_EQ(read, original_bytes_);
  file.Flush();  // nothing written: nothing to flush, nothing to copy
  EXPECT_FALSE(testsupport::Exists(copy_)) << "copied before the first write";
  // Held as the game's open holds it, which lets other programs read it.
  EXPECT_TRUE(UniqueFileHandle(CreateFileW(Wide(original_).c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));

  file.WriteAt(4, "WXYZ", 4);
  std::string expected = original_bytes_;
  expected.replace(4, 4, "WXYZ");
  ASSERT_TRUE(testsupport::Exists(copy_)) << "no copy where CopyPathOf says: " << copy_;
  EXPECT_EQ(ReadSharingAll(copy_), expected);
  EXPECT_EQ(AttributesOf(copy_), AttributesOf(original_));
  // Held from its making on: nobody else may write it, however it shares.
  EXPECT_FALSE(UniqueFileHandle(CreateFileW(
      Wide(copy_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  // Every later read and write of the file uses the copy.
  ASSERT_EQ(file.ReadAt(0, read.data(), read.size()), read.size());
  EXPECT_EQ(read, expected);
  file.WriteAt(0, "#", 1);
  file.Flush();
  file.Close();
  expected[0] = '#';
  EXPECT_EQ(testsupport::ReadFile(copy_), expected);
  EXPECT_EQ(testsupport::ReadFile(original_), original_bytes_);
  EXPECT_EQ(testsupport::ListFolder(copyFolder_), "BUSYO.BIN");
}

// A copy that stands where the first write's copy goes by then, made by the game or by another
// copy of this program that opened the save as well, is not replaced: the write fails naming it,
// and writes nothing.
TEST_F(FirstWriteAsUser, ACopyMadeSinceTheOpenFailsTheWriteNamingItAndNothingIsWritten) {
  for (const bool byTheGame : {true, false}) {
    SCOPED_TRACE(byTheGame ? "the game saved" : "another copy of this program wrote first");
    os::File file = os::File::OpenExistingReadWrite(original_);
    std::string first = "the game saved meanwhile";
    if (byTheGame) {
      testsupport::MakeFolder(copyFolder_);
      testsupport::WriteFile(copy_, first);
    } else {
      os::File other = os::File::OpenExistingReadWrite(original_);
      other.WriteAt(0, "OTHER", 5);
      other.Close();
      first = "OTHER" + original_bytes_.substr(5);
    }
    try {
      file.WriteAt(0, "WXYZ", 4);
      ADD_FAILURE() << "wrote over the copy made meanwhile";
    } catch (const FileError& e) {
      EXPECT_EQ(e.kind(), FileError::Kind::Changed) << e.what();
      EXPECT_EQ(e.path(), copy_);
      EXPECT_NE(std::string(e.what()).find("\"" + copy_ + "\""), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("another copy of this program"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(testsupport::ReadFile(copy_), first);
    EXPECT_EQ(testsupport::ReadFile(original_), original_bytes_);
    EXPECT_EQ(testsupport::ListFolder(copyFolder_), "BUSYO.BIN");
    testsupport::RemoveFile(copy_);
  }
}

// The temporary names of the copy are this process's: a name taken already (a copy of a process
// whose id has come round again, killed a moment ago) is passed over, not taken for a copy that
// the game made; those of a copy whose process is gone are removed.
TEST_F(FirstWriteAsUser, TemporaryFilesLeftBesideTheCopyNeitherStopItNorStay) {
  testsupport::MakeFolder(copyFolder_);
  const std::string own = copy_ + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-";
  for (int n = 0; n < 64; ++n) testsupport::WriteFile(own + std::to_string(n), "taken");
  testsupport::WriteFile(copy_ + ".tmp-999999996-0", "left by a copy whose process is gone");
  os::File file = os::File::OpenExistingReadWrite(original_);
  file.WriteAt(4, "WXYZ", 4);
  file.Close();
  std::string expected = original_bytes_;
  expected.replace(4, 4, "WXYZ");
  EXPECT_EQ(testsupport::ReadFile(copy_), expected);
  EXPECT_FALSE(testsupport::Exists(copy_ + ".tmp-999999996-0"));
  for (int n = 0; n < 64; ++n) EXPECT_EQ(testsupport::ReadFile(own + std::to_string(n)), "taken");
}

TEST_F(FirstWriteAsUser, AReadOnlyOriginalStaysRefusedAndIsNotCopied) {
  ASSERT_TRUE(
      SetFileAttributesW(Wide(original_).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  try {
    os::File::OpenExistingReadWrite(original_);
    ADD_FAILURE() << "a read-only original was opened";
  } catch (const FileError& e) {
    EXPECT_EQ(e.kind(), FileError::Kind::AccessDenied) << e.what();
    EXPECT_EQ(e.path(), original_);
  }
  EXPECT_FALSE(testsupport::Exists(copy_));
}

// Where the system does not virtualize the file for the game, the refusal is the game's too.
TEST_F(FirstWriteAsUser, OutsideTheVirtualizedFoldersOrWithVirtualizationOffARefusalStays) {
  const os::virtualstore::View elsewhere{{dir_.Path() + "Program Files"}, view_.store};
  const os::virtualstore::View off{{}, view_.store};
  for (const os::virtualstore::View& view : {elsewhere, off}) {
    os::virtualstore::OverrideView(view);
    try {
      os::File::OpenExistingReadWrite(original_);
      ADD_FAILURE() << "a refused original was opened";
    } catch (const FileError& e) {
      EXPECT_EQ(e.kind(), FileError::Kind::AccessDenied) << e.what();
      EXPECT_EQ(e.path(), original_);
    }
  }
  EXPECT_FALSE(testsupport::Exists(copy_));
}

// Every fault point of the first write of an original whose copy is still to be made (the open,
// the write that makes the copy, the flush, the close), failing in turn, once and from then on.
// After each failure the error names the copy, the file that the write was to use; either nothing
// was written (the copy is still pending) and no copy and no temporary file lie where it goes, or
// the copy is whole (never one cut short); the original is as it was; and the next open and
// write complete.
TEST_F(FirstWriteAsUser, EveryFaultPointOfTheFirstWriteLeavesAWholeCopyOrNone) {
  std::string written = original_bytes_;
  written.replace(0, 4, "WXYZ");
  std::optional<os::File> file;
  bool failedWhilePending = false, failedWithTheCopyMade = false;
  for (const testsupport::Lasting lasting : testsupport::kEveryLasting) {
    SCOPED_TRACE(testsupport::Describe(lasting));
    const std::vector<testsupport::HookedCall> calls = testsupport::ForEveryFaultPoint(
        {lasting,
         [&] {
           file.reset();
           testsupport::RemoveTree(view_.store);
           if (testsupport::Exists(view_.store))
             throw testsupport::FixtureFailure("cannot remove " + view_.store);
         },
         [&] {
           file.emplace(os::File::OpenExistingReadWrite(original_));
           file->WriteAt(0, "WXYZ", 4);
           file->Flush();
           file->Close();
         },
         [&](const testsupport::FaultRun& run) {
           ASSERT_TRUE(run.error) << "the fault went unreported";
           EXPECT_EQ(run.error->path(), copy_) << run.error->what();
           EXPECT_NE(std::string(run.error->what()).find(copy_), std::string::npos)
               << run.error->what();
           ASSERT_TRUE(file) << "the open failed";
           const bool pending = file->CopyPending();
           file.reset();
           EXPECT_EQ(testsupport::ReadFile(original_), original_bytes_);
           EXPECT_EQ(AttributesOf(original_), DWORD{FILE_ATTRIBUTE_HIDDEN});
           std::string before = original_bytes_;
           if (pending) {
             failedWhilePending = true;
             EXPECT_FALSE(testsupport::Exists(copy_)) << "a copy although nothing was written";
             if (testsupport::Exists(copyFolder_)) {
               EXPECT_EQ(testsupport::ListFolder(copyFolder_), "");
             }
           } else {
             failedWithTheCopyMade = true;
             ASSERT_TRUE(testsupport::Exists(copy_)) << "written, yet no copy";
             before = testsupport::ReadFile(copy_);
             EXPECT_TRUE(before == original_bytes_ || before == written)
                 << "a copy cut short: " << before;
             EXPECT_EQ(AttributesOf(copy_), DWORD{FILE_ATTRIBUTE_HIDDEN});
             EXPECT_EQ(testsupport::ListFolder(copyFolder_), "BUSYO.BIN");
           }
           // The next open and write, with no fault.
           os::File next = os::File::OpenExistingReadWrite(original_);
           next.WriteAt(8, "next", 4);
           next.Close();
           EXPECT_EQ(testsupport::ReadFile(copy_), before.replace(8, 4, "next"));
           EXPECT_EQ(testsupport::ReadFile(original_), original_bytes_);
           EXPECT_EQ(testsupport::ListFolder(copyFolder_), "BUSYO.BIN");
         },
         nullptr});
    file.reset();
    // The run without a fault.
    EXPECT_EQ(testsupport::ReadFile(copy_), written);
    EXPECT_EQ(testsupport::ReadFile(original_), original_bytes_);
    EXPECT_EQ(testsupport::ListFolder(copyFolder_), "BUSYO.BIN");
    // The hook is asked with the copy's path, never with the original's.
    for (const testsupport::HookedCall& call : calls)
      EXPECT_EQ(call.path, copy_) << testsupport::Describe(call);
  }
  EXPECT_TRUE(failedWhilePending) << "no fault point of the copy itself";
  EXPECT_TRUE(failedWithTheCopyMade) << "no fault point after the copy";
}

// A scanner or an indexer opens a new file the moment it is there; the game may open its copy the
// moment it has its name. At each step of the copy (as the fault hook is asked before it) another
// program tries to open the new copy, the one file in its folder besides a copy, and holds it
// until a moment of the test's clock: a writer, even one that shares everything and would hold it
// past the second that a wait lasts, never gets it (the copy is held from its making on, renamed
// through its own handle and written through it, with no moment in which it stands closed), and a
// reader that shares everything and lets go within the second does not stop the copy.
struct CopyStep {
  const char* label;
  os::FileOperation asked;                // as the fault hook is asked before the step
  DWORD access;                           // what the other program asks for, sharing everything
  std::chrono::milliseconds lettingGoAt;  // on the test's clock, from the start of the test
};

void PrintTo(const CopyStep& c, std::ostream* out) { *out << c.label; }

class CopyStepHolderAsUser : public FirstWriteAsUser,
                             public ::testing::WithParamInterface<CopyStep> {
 protected:
  void OpenTheNewCopy() {
    WIN32_FIND_DATAW found{};
    const os::win32::UniqueFindHandle find(FindFirstFileW(Wide(copy_ + ".tmp-*").c_str(), &found));
    ASSERT_TRUE(find) << "no temporary copy beside " << copy_;
    held_ = UniqueFileHandle(CreateFileW(Wide(copyFolder_ + Narrow(found.cFileName)).c_str(),
                                         GetParam().access,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (held_) clock_.At(GetParam().lettingGoAt, [this] { held_.Reset(); });
  }

  UniqueFileHandle held_;
  testsupport::TestClock clock_;  // ends before held_, which its release lets go
};

TEST_P(CopyStepHolderAsUser, NeitherWritesItNorStopsIt) {
  os::File file = os::File::OpenExistingReadWrite(original_);
  bool asked = false;
  os::SetFaultHook([&](os::FileOperation operation, const std::string& path) {
    if (operation == GetParam().asked && path == copy_ && !asked) {
      asked = true;
      OpenTheNewCopy();
      if (GetParam().access != GENERIC_READ) {
        EXPECT_FALSE(held_) << "another program may write the new copy";
      }
    }
    return false;
  });
  file.WriteAt(4, "WXYZ", 4);
  ASSERT_TRUE(asked) << "the step never came";
  file.Close();
  EXPECT_LE(clock_.Waited(), 1000ms) << "waited beyond the second";
  held_.Reset();
  std::string expected = original_bytes_;
  expected.replace(4, 4, "WXYZ");
  EXPECT_EQ(testsupport::ReadFile(copy_), expected);
  EXPECT_EQ(testsupport::ListFolder(copyFolder_), "BUSYO.BIN");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CopyStepHolderAsUser,
    ::testing::Values(
        CopyStep{"writer_at_the_flush", os::FileOperation::Flush, GENERIC_WRITE, 1500ms},
        CopyStep{"writer_at_the_rename", os::FileOperation::Rename, GENERIC_WRITE, 1500ms},
        CopyStep{"reader_at_the_rename", os::FileOperation::Rename, GENERIC_READ, 300ms}),
    [](const ::testing::TestParamInfo<CopyStep>& p) { return std::string(p.param.label); });

}  // namespace
