// The VirtualStore rule against what only Windows can tell: its own comparison of names, the
// short (8.3) names that it gives long ones, its known folders, and the copy that the game makes
// at its first write of an original that refuses it.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/Os.h"
#include "os/OsInternal.h"
#include "os/VirtualStore.h"
#include "os/Win32.h"
#include "tests/common/TestSupport.h"

// After <windows.h>, which os/Win32.h brings.
#include <aclapi.h>

namespace {

using os::FileError;
using os::win32::Narrow;
using os::win32::UniqueFileHandle;
using os::win32::Wide;
using namespace std::chrono_literals;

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

// ---- The copy at the first write ----

// Denies the current user writing the file's data through an access-control entry, which the
// owner may always set; the file stays without the read-only attribute.
std::string DenyWriting(const std::string& path) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "no token";
  const os::win32::UniqueKernelHandle owner(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);  // fails, telling the size
  std::vector<char> user(size);
  if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) return "no user";
  const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone))
    return "no SID for everyone";
  const auto aclSize = static_cast<DWORD>(sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) +
                                          GetLengthSid(sid) + GetLengthSid(everyone));
  std::vector<char> buffer(aclSize);
  const auto acl = reinterpret_cast<PACL>(buffer.data());
  // The denial first, as Windows orders entries; everything else for everyone, the user too.
  const bool built =
      InitializeAcl(acl, aclSize, ACL_REVISION) &&
      AddAccessDeniedAce(acl, ACL_REVISION, FILE_WRITE_DATA | FILE_APPEND_DATA, sid) &&
      AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, everyone);
  FreeSid(everyone);
  if (!built) return "cannot build the list of entries";
  std::wstring wide = Wide(path);
  const DWORD status = SetNamedSecurityInfoW(
      wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, acl, nullptr);
  return status == ERROR_SUCCESS ? std::string() : os::win32::SystemErrorText(status);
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
    const std::string denied = DenyWriting(original_);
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
  EXPECT_EQ(testsupport::ReadFile(copy_), expected);
  EXPECT_EQ(AttributesOf(copy_), AttributesOf(original_));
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

TEST_F(FirstWriteAsUser, ACopyThatTheGameMadeSinceTheOpenFailsTheWriteNamingItAndNothingIsWritten) {
  os::File file = os::File::OpenExistingReadWrite(original_);
  testsupport::MakeFolder(copyFolder_);
  testsupport::WriteFile(copy_, "the game saved meanwhile");
  try {
    file.WriteAt(0, "WXYZ", 4);
    ADD_FAILURE() << "wrote over the game's new copy";
  } catch (const FileError& e) {
    EXPECT_EQ(e.kind(), FileError::Kind::Changed) << e.what();
    EXPECT_EQ(e.path(), copy_);
    EXPECT_NE(std::string(e.what()).find("\"" + copy_ + "\""), std::string::npos) << e.what();
  }
  EXPECT_EQ(testsupport::ReadFile(copy_), "the game saved meanwhile");
  EXPECT_EQ(testsupport::ReadFile(original_), original_bytes_);
  EXPECT_EQ(testsupport::ListFolder(copyFolder_), "BUSYO.BIN");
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

TEST_F(FirstWriteAsUser, AFailingStepOfTheCopyLeavesNoCopyAndNoTemporaryFile) {
  for (const os::FileOperation failing :
       {os::FileOperation::Write, os::FileOperation::Flush, os::FileOperation::Rename}) {
    os::File file = os::File::OpenExistingReadWrite(original_);
    os::SetFaultHook([&](os::FileOperation operation, const std::string& path) {
      return operation == failing && path == copy_;
    });
    try {
      file.WriteAt(0, "WXYZ", 4);
      ADD_FAILURE() << "the copy's failure went unreported";
    } catch (const FileError& e) {
      EXPECT_EQ(e.path(), copy_) << e.what();
    }
    os::SetFaultHook(nullptr);
    EXPECT_FALSE(testsupport::Exists(copy_));
    if (testsupport::Exists(copyFolder_)) {
      EXPECT_EQ(testsupport::ListFolder(copyFolder_), "");
    }
    EXPECT_EQ(testsupport::ReadFile(original_), original_bytes_);
  }
}

// A scanner or an indexer opens the new copy, sharing nothing, the moment it is there, and lets
// go after a moment: the step of the copy that it stands in the way of waits it out. The copy's
// open for its flush (asked of the hook as Flush) and its rename (Rename); the copy of the content
// (Write) has no holder to meet: its source is held by the file itself and its target is new.
struct CopyStep {
  const char* label;
  os::FileOperation asked;  // as the fault hook is asked before the step
};

void PrintTo(const CopyStep& c, std::ostream* out) { *out << c.label; }

class CopyStepHolderAsUser : public FirstWriteAsUser,
                             public ::testing::WithParamInterface<CopyStep> {
 protected:
  void TearDown() override {
    if (releaser_.joinable()) releaser_.join();
    FirstWriteAsUser::TearDown();
  }
  // Opens the copy's temporary file, the one file in its folder besides a copy, sharing nothing.
  void HoldTheNewCopy() {
    WIN32_FIND_DATAW found{};
    const os::win32::UniqueFindHandle find(FindFirstFileW(Wide(copy_ + ".tmp-*").c_str(), &found));
    ASSERT_TRUE(find) << "no temporary copy beside " << copy_;
    held_ = UniqueFileHandle(CreateFileW(Wide(copyFolder_ + Narrow(found.cFileName)).c_str(),
                                         GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held_);
    releaser_ = std::thread([this] {
      std::this_thread::sleep_for(300ms);
      released_ = true;
      held_.Reset();
    });
  }

  UniqueFileHandle held_;
  std::thread releaser_;
  std::atomic<bool> released_{false};
};

TEST_P(CopyStepHolderAsUser, IsWaitedOut) {
  os::File file = os::File::OpenExistingReadWrite(original_);
  bool holding = false;
  os::SetFaultHook([&](os::FileOperation operation, const std::string& path) {
    if (operation == GetParam().asked && path == copy_ && !holding) {
      holding = true;
      HoldTheNewCopy();
    }
    return false;
  });
  file.WriteAt(4, "WXYZ", 4);
  ASSERT_TRUE(holding) << "the step never came";
  EXPECT_TRUE(released_) << "the step went on while the holder held the new copy";
  file.Close();
  std::string expected = original_bytes_;
  expected.replace(4, 4, "WXYZ");
  EXPECT_EQ(testsupport::ReadFile(copy_), expected);
  EXPECT_EQ(testsupport::ListFolder(copyFolder_), "BUSYO.BIN");
}

INSTANTIATE_TEST_SUITE_P(Steps, CopyStepHolderAsUser,
                         ::testing::Values(CopyStep{"open_and_flush", os::FileOperation::Flush},
                                           CopyStep{"rename", os::FileOperation::Rename}),
                         [](const ::testing::TestParamInfo<CopyStep>& p) {
                           return std::string(p.param.label);
                         });

}  // namespace
