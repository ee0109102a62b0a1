// What the whole-job tests share: a sample game folder with the few records that the generator
// never makes, the labels and officer file bytes that the program should leave, worked out here
// on their own so that a fault shared with the program's code cannot hide, and a running copy of
// the program driven through a Run.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/Driver.h"

namespace e2e {

// --- Files with paths of any length: the test's own access goes through the "\\?\" form.
std::wstring LongForm(const std::string& path);
std::string ReadAnyFile(const std::string& path);
void WriteAnyFile(const std::string& path, const std::string& bytes);
void MakeFolders(const std::string& folder);  // every missing folder on the way; ends in "\"
void CopyTree(const std::string& from, const std::string& to);  // both end in "\"
void RemoveTree(const std::string& folder);
// Every file under folder with its bytes, keyed by the path below folder.
std::map<std::string, std::string> Snapshot(const std::string& folder);
// The files that were added, removed or changed between two snapshots, comma-separated.
std::string ChangedFiles(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after);

// --- The sample game.
// Writes the sample game into game (ends in "\", may be longer than MAX_PATH), then adds what the
// generator never makes: scenario names with a full five-byte tail, a zero byte inside the tail or
// twelve zero bytes, and in save slot D3 names equal to DB's, protected by DB's RBNAM.BIN, or
// equal to DB's only up to a zero byte.
void WriteGame(const std::string& game);

// The protected names of a protected-name file, in record order.
std::vector<std::string> ProtectedNamesIn(const std::string& rbnam);

// The new name written over a save name, from the scenario name s (12 bytes).
std::string RewrittenName(const std::string& s);

// The save officer file after one pass from scenario, and how its first 1024 records fared.
struct Rewrite {
  std::string bytes;
  int rewritten = 0;
  int equal = 0;       // left alone: the same name as the scenario's
  int protected_ = 0;  // left alone: a protected name
};
Rewrite ExpectedRewrite(const std::string& scenario, const std::string& save,
                        const std::vector<std::string>& protectedNames);

// "record r, byte b: expected xx, found yy", or empty when both are equal.
std::string FirstDifference(const std::string& expected, const std::string& actual);

// --- Labels.
// The label of a save slot whose SYSTEM.BIN is at systemBin, from the system's regional settings
// as they are in this run.
std::string DatedLabel(const std::string& code, const std::string& systemBin);
// The labels that the sample game under game gives, by code.
std::map<std::string, std::string> SampleLabels(const std::string& game);
// The labels of the main window's radio items, by code.
std::map<std::string, std::string> LabelsOf(HWND window);

// --- A running program with its main window open.
class Session {
 public:
  explicit Session(std::unique_ptr<Program> program);
  HWND Window() const { return window_; }
  Program& Process() { return *program_; }

  // Clicks the item whose label begins with code.
  void Select(const std::string& code);
  // Selects both, presses Run and returns the first box, or none.
  std::optional<Box> Run(const std::string& scenario, const std::string& slot);
  // Selects both, presses Run, answers the question with Yes and returns the box that follows.
  std::optional<Box> RunConfirmed(const std::string& scenario, const std::string& slot);
  // Presses a box's button and waits until the box is gone.
  void Press(const Box& box, int id);
  // Closes the window; the program must end with code 0.
  void Close();

 private:
  std::unique_ptr<Program> program_;
  HWND window_ = nullptr;
};

// The program's title: its file name without folder and extension.
std::string TitleOf(const std::string& exeName);

}  // namespace e2e
