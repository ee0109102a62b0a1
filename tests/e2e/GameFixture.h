// What the whole-job tests share: a sample game folder whose officer files carry a table of name
// cases, the labels and officer file bytes that the program should leave, written down here on
// their own so that a fault shared with the program's code cannot hide, and a running copy of
// the program driven through a Run.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tests/e2e/Driver.h"

namespace e2e {

// --- Files with paths of any length: the test's own access goes through the "\\?\" form.
std::wstring LongForm(const std::string& path);
std::string ReadAnyFile(const std::string& path);
void WriteAnyFile(const std::string& path, const std::string& bytes);
void CopyTree(const std::string& from, const std::string& to);  // both end in "\"
// Every file under folder with its bytes, keyed by the path below folder.
std::map<std::string, std::string> Snapshot(const std::string& folder);
// The files that were added, removed or changed between two snapshots, comma-separated.
std::string ChangedFiles(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after);

// --- The sample game.
// Writes the sample game into game (ends in "\", may be longer than MAX_PATH), then lays a table
// of name cases into the officer files of DB and D3 and of DA and D5 (the rule's edge cases,
// equal names, protected names), and gives DB and DA protected-name files of their own.
void WriteGame(const std::string& game);

// The officer file that a pass from DB over D3, or from DA over D5, leaves with DB's protected
// names in force, from that save slot's file as WriteGame left it: the table's names for the
// first 1024 records, every other byte as it was.
std::string ExpectedSave(const std::string& save);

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
