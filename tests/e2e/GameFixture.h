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

#include "tests/common/TestSupport.h"
#include "tests/e2e/Driver.h"

namespace e2e {

// --- Files with paths of any length: the test's own access goes through the "\\?\" form. Each
// throws testsupport::FixtureFailure, naming the path and the cause, where it fails.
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
// equal names, protected names), gives DB and DA protected-name files of their own, and dates
// the SYSTEM.BIN of D0, D1, D3 and D5 as SampleDate gives.
void WriteGame(const std::string& game);

// The officer file that a pass from DB over D3, or from DA over D5, leaves with DB's protected
// names in force, from that save slot's file as WriteGame left it: the table's names for the
// first 1024 records, every other byte as it was.
std::string ExpectedSave(const std::string& save);

// --- Labels.
using testsupport::SlotDate;
// The date that WriteGame gives the SYSTEM.BIN of D0, D1, D3 or D5.
const SlotDate& SampleDate(const std::string& code);

// A label as a test expects it: its whole text, or a save slot's code and the date that its
// SYSTEM.BIN carries.
struct Label {
  std::string text;                // the whole label, or the code of a dated one
  bool dated = false;              // the code, two spaces, a date and a time
  const SlotDate* date = nullptr;  // the moment, where the test chose it
};
Label Plain(const std::string& text);
Label DatedAt(const std::string& code, const SlotDate& date);
// Dated at a moment that the test did not choose: checked for what every form and zone holds.
Label DatedSometime(const std::string& code);
using Labels = std::map<std::string, Label>;

// The labels that the sample game as WriteGame leaves it gives, by code.
Labels SampleLabels();
// The labels of the main window's radio items, by code.
std::map<std::string, std::string> LabelsOf(HWND window);
// Checks the window's labels. Where the regional long date form and the time zone are ones the
// tests know (testsupport::KnownDateForm, KnownZone), a dated label must be the text written
// down for its moment; elsewhere, what every form and zone holds: the code and two spaces, the
// year where the moment is known, and the hour and minute around the regional time separator.
void ExpectLabels(HWND window, const Labels& expected);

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
