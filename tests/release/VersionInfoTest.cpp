// The version information and the manifest of the built quillock.exe, read back the way
// Explorer reads them: the project version everywhere, an English and a Japanese block.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "os/Win32.h"
#include "tests/e2e/ProgramFolder.h"

namespace {

using os::win32::Narrow;
using os::win32::Wide;

const std::string kVersion = std::to_string(QUILLOCK_VERSION_MAJOR) + "." +
                             std::to_string(QUILLOCK_VERSION_MINOR) + "." +
                             std::to_string(QUILLOCK_VERSION_PATCH) + ".0";

using e2e::BuiltProgram;
using UniqueModule = os::UniqueHandle<HMODULE, &::FreeLibrary>;

class VersionInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(BuiltProgram().c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version information: error " << GetLastError();
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(BuiltProgram().c_str(), 0, size, data_.data()));
  }

  // The value at a VerQueryValue path, or null.
  const void* Value(const std::wstring& path, UINT* length = nullptr) {
    void* value = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(data_.data(), path.c_str(), &value, &size)) return nullptr;
    if (length) *length = size;
    return value;
  }

  std::string Text(const std::string& block, const std::string& name) {
    const auto* text =
        static_cast<const wchar_t*>(Value(Wide("\\StringFileInfo\\" + block + "\\" + name)));
    return text ? Narrow(text) : "(missing)";
  }

  std::vector<char> data_;
};

TEST_F(VersionInfo, FixedPartCarriesTheProjectVersion) {
  UINT length = 0;
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(Value(L"\\", &length));
  ASSERT_NE(fixed, nullptr);
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  const DWORD high = (QUILLOCK_VERSION_MAJOR << 16) | QUILLOCK_VERSION_MINOR;
  const DWORD low = QUILLOCK_VERSION_PATCH << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
}

TEST_F(VersionInfo, TranslationListsEnglishAndJapaneseUnicode) {
  struct Translation {
    WORD language, codePage;
  };
  UINT length = 0;
  const auto* list = static_cast<const Translation*>(Value(L"\\VarFileInfo\\Translation", &length));
  ASSERT_NE(list, nullptr);
  std::vector<std::pair<WORD, WORD>> found;
  for (UINT i = 0; i < length / sizeof(Translation); ++i)
    found.emplace_back(list[i].language, list[i].codePage);
  EXPECT_EQ(found, (std::vector<std::pair<WORD, WORD>>{{0x0409, 1200}, {0x0411, 1200}}));
}

TEST_F(VersionInfo, BothBlocksNameTheProgramItsVersionAndItsLicence) {
  for (const std::string block : {"040904B0", "041104B0"}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(Text(block, "ProductName"), "Quillock");
    EXPECT_EQ(Text(block, "OriginalFilename"), "quillock.exe");
    EXPECT_EQ(Text(block, "FileVersion"), kVersion);
    EXPECT_EQ(Text(block, "ProductVersion"), kVersion);
    EXPECT_NE(Text(block, "LegalCopyright").find("MIT"), std::string::npos);
  }
}

TEST_F(VersionInfo, JapaneseDescriptionIsInJapanese) {
  const std::string english = Text("040904B0", "FileDescription");
  const std::string japanese = Text("041104B0", "FileDescription");
  EXPECT_NE(japanese, english);
  // 武将名 (officer names): the description says what the program rewrites.
  EXPECT_NE(japanese.find("武将名"), std::string::npos) << japanese;
}

TEST(Manifest, AssemblyVersionIsTheProjectVersion) {
  UniqueModule module(LoadLibraryExW(BuiltProgram().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(module) << "error " << GetLastError();
  HRSRC found = FindResourceW(module.Get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(found, nullptr);
  HGLOBAL loaded = LoadResource(module.Get(), found);
  ASSERT_NE(loaded, nullptr);
  const std::string manifest(static_cast<const char*>(LockResource(loaded)),
                             SizeofResource(module.Get(), found));
  EXPECT_NE(manifest.find("name=\"Quillock\" version=\"" + kVersion + "\""), std::string::npos)
      << manifest;
}

}  // namespace
