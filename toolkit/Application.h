// The application object: start, main window, event loop, termination and the error box.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "toolkit/Controls.h"

namespace tk {

enum class TErrorChoice { Ok, Abort };

// A native or scripted realisation of the toolkit. All calls come from the one GUI thread.
class Backend {
 public:
  virtual ~Backend() = default;
  // Realises the form's window and controls, hidden.
  virtual void CreateWindowFor(TForm& form) = 0;
  // Shows the main form and handles events until app.Terminated(); dispatches every handler
  // through app.Dispatch.
  virtual void RunLoop(class TApplication& app, TForm& mainForm) = 0;
  // Wakes a sleeping loop after termination was asked for.
  virtual void WakeUp() = 0;
  // Hides and destroys the form's window.
  virtual void DestroyWindowFor(TForm& form) = 0;
  virtual bool ExecuteFolderDialog(TSelectDirectoryDialog& dialog) = 0;
  // Plain message box: caption, text, OK button.
  virtual void ShowMessageBox(const std::string& caption, const std::string& text) = 0;
  // Confirmation box (question icon, caption "Confirmation", Yes default); true only for Yes.
  virtual bool ConfirmBox(const std::string& text) = 0;
  // Error box: caption, error icon, message and the two lines offering the choice; OK default.
  virtual TErrorChoice ErrorBox(const std::string& caption, const std::string& text) = 0;
};

class TApplication {
 public:
  explicit TApplication(Backend& backend);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Reads the executable's path (unless SetExeName came first) and takes the title from it.
  void Initialize();
  const std::string& ExeName() const { return exeName_; }
  // Lets tests run the program as if it were stored elsewhere; call before Initialize.
  void SetExeName(std::string path) { exeName_ = std::move(path); }
  // Allocates the form (its constructor builds the controls from the window definition), stores
  // it in ref, realises its window hidden, then runs OnCreate through the guard.
  template <class T>
  void CreateForm(T*& ref) {
    auto form = std::make_unique<T>();
    ref = form.get();
    AdoptForm(std::move(form));
  }
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Frees the main form (OnDestroy through the guard). Called once by the program's end.
  void DestroyForms();

  const std::string& Title() const { return title_; }
  Backend& Ui() { return backend_; }

  // Runs a handler; an escaping error goes to the error box (or is dropped once terminating).
  void Dispatch(const std::function<void()>& handler) noexcept;
  void HandleException(std::exception_ptr error) noexcept;

  void ShowMessage(const std::string& text);
  bool ConfirmYes(const std::string& text);

 private:
  void AdoptForm(std::unique_ptr<TForm> form);
  Backend& backend_;
  std::string title_;
  std::string exeName_;
  std::unique_ptr<TForm> mainForm_;
  bool terminated_ = false;
  bool halted_ = false;  // Abort was chosen in the error box: no further box is shown
};

// The one application object of the process (set while a TApplication lives).
extern TApplication* Application;

// The title of an executable: its file name without folder and extension.
std::string TitleFromExecutablePath(const std::string& path);

}  // namespace tk
