// The test report's paths: under the user's profile from %USERPROFILE% on, elsewhere as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bundle/ProfilePaths.h"

namespace {

struct ReportLine {
  const char* what;
  std::string line, expected;
};

// A profile whose name has Japanese letters and a space, as Windows gives it in long and short
// (8.3) form.
const std::vector<std::string> kProfile = {"C:\\Users\\山田 太郎", "C:\\Users\\4B1E~1"};

TEST(ReportPaths, OnlyPathsUnderTheProfileLoseTheirStart) {
  const ReportLine cases[] = {
      {"the profile's own path", "Folder: C:\\Users\\山田 太郎\\Desktop\\quillock-1.4.0-tests\\",
       "Folder: %USERPROFILE%\\Desktop\\quillock-1.4.0-tests\\"},
      {"another case, as Windows compares names", "Folder: c:\\USERS\\山田 太郎\\Desktop\\t\\",
       "Folder: %USERPROFILE%\\Desktop\\t\\"},
      {"the short 8.3 path, in the middle of a line",
       "Test results: through C:\\Users\\4B1E~1\\AppData\\Local\\Temp\\r-12\\, since code page "
       "1252 cannot spell this folder",
       "Test results: through %USERPROFILE%\\AppData\\Local\\Temp\\r-12\\, since code page 1252 "
       "cannot spell this folder"},
      {"two paths, one long, one short",
       "cannot move C:\\Users\\山田 太郎\\a to C:\\Users\\4b1e~1\\b",
       "cannot move %USERPROFILE%\\a to %USERPROFILE%\\b"},
      {"the profile itself, quoted", "\"C:\\Users\\山田 太郎\".", "\"%USERPROFILE%\"."},
      {"a path elsewhere", "Folder: C:\\Tools\\Quillock tests\\",
       "Folder: C:\\Tools\\Quillock tests\\"},
      {"another drive", "Folder: D:\\Users\\山田 太郎\\Desktop\\",
       "Folder: D:\\Users\\山田 太郎\\Desktop\\"},
      {"a profile whose name starts the same", "Folder: C:\\Users\\山田 太郎2\\Desktop\\",
       "Folder: C:\\Users\\山田 太郎2\\Desktop\\"},
      {"a line without a path", "Result: PASSED", "Result: PASSED"},
  };
  for (const ReportLine& c : cases)
    EXPECT_EQ(bundle::WithoutProfile(c.line, kProfile), c.expected) << c.what;
}

TEST(ReportPaths, AFinalSeparatorOrNoProfileChangesNothingElse) {
  EXPECT_EQ(bundle::WithoutProfile("C:\\Users\\ab\\x C:\\Users\\abc\\y", {"C:\\Users\\ab\\"}),
            "%USERPROFILE%\\x C:\\Users\\abc\\y");
  // No profile known (the variable unset), or a root: the report as it is.
  EXPECT_EQ(bundle::WithoutProfile("C:\\Users\\ab\\x", {}), "C:\\Users\\ab\\x");
  EXPECT_EQ(bundle::WithoutProfile("C:\\Users\\ab\\x", {"C:\\"}), "C:\\Users\\ab\\x");
}

}  // namespace
