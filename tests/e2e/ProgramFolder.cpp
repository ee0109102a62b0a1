#include "tests/e2e/ProgramFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "os/Os.h"

namespace e2e {

std::wstring BuiltProgram() {
  const std::string self = os::ExecutablePath();
  const std::string folder = self.substr(0, self.find_last_of('\\') + 1);
  // In the test bundle the program lies beside the test programs.
  const std::wstring beside = Wide(folder + "quillock.exe");
  if (GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) return beside;
  // In the build tree it is found by its path relative to the test program's folder, so that
  // no path of the build machine goes into a program that the bundle carries.
  std::wstring relative = Wide(QUILLOCK_EXE_FROM_TESTS);
  std::replace(relative.begin(), relative.end(), L'/', L'\\');
  const std::wstring joined = Wide(folder) + relative;
  wchar_t full[32768];
  const DWORD n = GetFullPathNameW(joined.c_str(), 32768, full, nullptr);
  return n > 0 && n < 32768 ? std::wstring(full, n) : joined;  // unresolved, the copy says why
}

ProgramFolder::ProgramFolder(const std::string& exeName) : exeName_(exeName) {
  std::wstring source = BuiltProgram();
  if (!CopyFileW(source.c_str(), Wide(ExePath()).c_str(), FALSE))
    throw testsupport::FixtureFailure("cannot copy " + Narrow(source) + " to " + ExePath() + ": " +
                                      os::win32::SystemErrorText(GetLastError()));
}

std::string ProgramFolder::SettingsPath() const {
  std::string exe = ExePath();
  return exe.substr(0, exe.size() - 4) + ".ini";
}

void ProgramFolder::WriteSettings(const std::string& text) const {
  testsupport::WriteFile(SettingsPath(), text);
}

std::string ProgramFolder::ReadSettings() const { return testsupport::ReadFile(SettingsPath()); }

bool ProgramFolder::SettingsExist() const { return testsupport::Exists(SettingsPath()); }

std::string ProgramFolder::MakeGameFolder(const std::string& scenarios,
                                          const std::string& slots) const {
  std::string game = Folder() + "game\\";
  testsupport::MakeFolder(game);
  auto fill = [&game](const std::string& codes, const char* file) {
    for (std::size_t i = 0; i + 1 < codes.size(); i += 2) {
      std::string folder = game + codes.substr(i, 2) + "\\";
      testsupport::MakeFolder(folder);
      testsupport::WriteFile(folder + file, std::string(32, '\0'));
    }
  };
  fill(scenarios, "BUSYO.BIN");
  fill(slots, "SYSTEM.BIN");
  return game;
}

std::unique_ptr<Program> ProgramFolder::Start() const {
  return std::make_unique<Program>(Wide(ExePath()));
}

}  // namespace e2e
