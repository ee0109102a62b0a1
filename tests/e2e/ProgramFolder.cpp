#include "tests/e2e/ProgramFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "os/Os.h"

namespace e2e {

std::wstring BuiltProgram() {
  // In the test bundle the program lies beside the test programs.
  const std::string self = os::ExecutablePath();
  const std::wstring beside = Wide(self.substr(0, self.find_last_of('\\') + 1) + "quillock.exe");
  if (GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) return beside;
  // In the build the test knows the program by its path on the build machine; under Wine a Unix
  // path is reached through the drive that maps the Unix root.
  std::wstring path = Wide(QUILLOCK_EXE);
  if (!path.empty() && path.front() == L'/') path = L"Z:" + path;
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

ProgramFolder::ProgramFolder(const std::string& exeName) : exeName_(exeName) {
  std::wstring source = BuiltProgram();
  if (!CopyFileW(source.c_str(), Wide(ExePath()).c_str(), FALSE))
    ADD_FAILURE() << "cannot copy " << Narrow(source) << " to " << ExePath() << ": error "
                  << GetLastError();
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
