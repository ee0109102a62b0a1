// A scratch folder that holds a copy of the program file, as a user would install it: the
// program keeps its settings file beside itself, so every test gets a copy of its own.
#pragma once

#include <memory>
#include <string>

#include "tests/common/TestSupport.h"
#include "tests/e2e/Driver.h"

namespace e2e {

class ProgramFolder {
 public:
  // Copies the program file under the given name.
  explicit ProgramFolder(const std::string& exeName = "quillock.exe");

  const std::string& Folder() const { return temp_.Path(); }  // ends in "\"
  std::string ExePath() const { return Folder() + exeName_; }
  // The program's settings file: its own path less the last four characters, plus ".ini".
  std::string SettingsPath() const;
  void WriteSettings(const std::string& text) const;
  std::string ReadSettings() const;
  bool SettingsExist() const;

  // A game folder inside this folder with a BUSYO.BIN in each scenario folder named in
  // scenarios (codes one after another, e.g. "DADBDN") and a SYSTEM.BIN in each save slot
  // folder named in slots; the path ends in "\".
  std::string MakeGameFolder(const std::string& scenarios, const std::string& slots) const;

  std::unique_ptr<Program> Start() const;

 private:
  testsupport::TempFolder temp_;
  std::string exeName_;
};

// The program under test, as a path that this process can open: the quillock.exe beside the test
// program (in the test bundle), else the one the build made, by its place relative to the test
// program's folder.
std::wstring BuiltProgram();

}  // namespace e2e
