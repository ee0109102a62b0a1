// A scripted stand-in for the native window system: the test queues user actions and the answers
// of modal boxes; every box shown is recorded. The form's handlers run unchanged.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/Application.h"

namespace tk {

class HeadlessBackend : public Backend {
 public:
  enum class BoxKind { Message, Confirmation, Error, FolderChooser };
  struct Box {
    BoxKind kind;
    std::string caption;
    std::string text;
  };

  // Scripted answers, taken front first. Without a scripted answer a chooser is cancelled, a
  // confirmation is answered No and an error box OK.
  std::deque<std::optional<std::string>> folderAnswers;  // nullopt: Cancel
  std::deque<bool> confirmAnswers;                       // true: Yes
  std::deque<TErrorChoice> errorAnswers;

  // User actions run by the event loop, one at a time, through the application's guard. The
  // loop ends when it runs out of actions (a real loop would sleep), and at once after Abort.
  std::deque<std::function<void()>> actions;

  std::vector<Box> boxes;
  // What happened, in order: "create", "show", "destroy" and one entry per box ("message",
  // "confirm", "error", "chooser").
  std::vector<std::string> log;
  bool windowShown = false;

  void CreateWindowFor(TForm& form) override;
  void RunLoop(TApplication& app, TForm& mainForm) override;
  void WakeUp() override {}
  void DestroyWindowFor(TForm& form) override;
  bool ExecuteFolderDialog(TSelectDirectoryDialog& dialog) override;
  void ShowMessageBox(const std::string& caption, const std::string& text) override;
  bool ConfirmBox(const std::string& text) override;
  TErrorChoice ErrorBox(const std::string& caption, const std::string& text) override;
};

}  // namespace tk
