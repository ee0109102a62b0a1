/*
 * Plays the backend without real windows, from queues filled beforehand. Calls leave a word in
 * log, and dialogs also record their texts in boxes, so the order and content of what was shown
 * can be checked later. Answers are taken from the front of their queue and used up one by one.
 */
#include "toolkit/headless/HeadlessBackend.h"

namespace tk {

void HeadlessBackend::CreateWindowFor(TForm&) { log.push_back("create"); }

void HeadlessBackend::RunLoop(TApplication& app, TForm&) {
  windowShown = true;
  log.push_back("show");
  // Like the native loop: termination still lets every waiting action run, Abort stops at once.
  while (!app.Aborted() && !actions.empty()) {
    // Taken off the queue before it runs, so an action may append further ones, which the same
    // loop then runs.
    auto action = std::move(actions.front());
    actions.pop_front();
    app.Dispatch(action);
  }
}

void HeadlessBackend::DestroyWindowFor(TForm&) {
  windowShown = false;
  log.push_back("destroy");
}

bool HeadlessBackend::ExecuteFolderDialog(TSelectDirectoryDialog& dialog) {
  log.push_back("chooser");
  boxes.push_back({BoxKind::FolderChooser, dialog.Title, dialog.FileName});
  std::optional<std::string> answer;
  if (!folderAnswers.empty()) {
    answer = folderAnswers.front();
    folderAnswers.pop_front();
  }
  // Without an answer the chooser counts as cancelled, and FileName keeps its old value.
  if (!answer) return false;
  dialog.FileName = *answer;
  return true;
}

void HeadlessBackend::ShowMessageBox(const std::string& caption, const std::string& text) {
  log.push_back("message");
  boxes.push_back({BoxKind::Message, caption, text});
}

bool HeadlessBackend::ConfirmBox(const std::string& text) {
  log.push_back("confirm");
  boxes.push_back({BoxKind::Confirmation, "Confirmation", text});
  // An empty queue means not confirmed, although Yes is the box's default button.
  bool yes = false;
  if (!confirmAnswers.empty()) {
    yes = confirmAnswers.front();
    confirmAnswers.pop_front();
  }
  return yes;
}

TErrorChoice HeadlessBackend::ErrorBox(const std::string& caption, const std::string& text) {
  log.push_back("error");
  boxes.push_back({BoxKind::Error, caption, text});
  TErrorChoice choice = TErrorChoice::Ok;
  if (!errorAnswers.empty()) {
    choice = errorAnswers.front();
    errorAnswers.pop_front();
  }
  return choice;
}

}  // namespace tk
