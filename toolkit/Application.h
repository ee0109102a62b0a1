// The application object: start, main window, event loop, termination and the error box.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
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
  // Shows the main form and handles events, every handler through app.Dispatch. Once
  // app.Terminated(), the events already waiting are still handled and then the loop ends; once
  // app.Aborted(), it ends at once, before the next event.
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
  // Allocates the main form (its constructor builds the controls from the window definition),
  // stores it in ref, realises its window hidden, then runs OnCreate through the guard. The
  // application has one form, its main form: a second call is a logic_error.
  template <class T>
  void CreateForm(T*& ref) {
    if (mainForm_) throw std::logic_error("The application has its main form already");
    auto form = std::make_unique<T>();
    ref = form.get();
    AdoptForm(std::move(form));
  }
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Abort was chosen in the error box: no handler runs from then on but the destruction handler.
  bool Aborted() const { return aborted_; }
  // Frees the main form (OnDestroy through the guard). Called once by the program's end.
  void DestroyForms();

  const std::string& Title() const { return title_; }
  Backend& Ui() { return backend_; }

  // Runs a handler unless Abort was chosen; an escaping error goes to the error box (or is
  // dropped once terminating).
  void Dispatch(const std::function<void()>& handler) noexcept;
  void HandleException(std::exception_ptr error) noexcept;

  void ShowMessage(const std::string& text);
  bool ConfirmYes(const std::string& text);

 private:
  void AdoptForm(std::unique_ptr<TForm> form);
  void RunGuarded(const std::function<void()>& handler) noexcept;
  Backend& backend_;
  std::string title_;
  std::string exeName_;
  std::unique_ptr<TForm> mainForm_;
  bool terminated_ = false;
  bool aborted_ = false;
};

// The one application object of the process (set while a TApplication lives).
extern TApplication* Application;

// The program's start, which the program defines (the toolkit does not): runs the program on
// the backend given and answers the process's exit code. The native entry point calls it.
int ProgramMain(Backend& backend);

// The title of an executable: its file name without folder and extension.
std::string TitleFromExecutablePath(const std::string& path);

}  // namespace tk
