/*
 * Carries the program from start to end: the main form is stored, given its window, told OnCreate,
 * run in the backend's loop and finally destroyed. Handlers pass through Dispatch to RunGuarded,
 * which hands an escaping error to HandleException. Two flags steer this: terminated_ silences the
 * error box and keeps Run from starting, while aborted_ also makes Dispatch skip its handlers.
 */
#include "toolkit/Application.h"

#include "os/Os.h"

namespace tk {

TApplication* Application = nullptr;

std::string TitleFromExecutablePath(const std::string& path) {
  std::size_t start = path.find_last_of("\\/");
  std::string name = start == std::string::npos ? path : path.substr(start + 1);
  std::size_t dot = name.rfind('.');
  // A dot in first place is kept: ".profile" stays whole, while "C:\Game\Tool.v2.exe" gives
  // "Tool.v2".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

TApplication::TApplication(Backend& backend) : backend_(backend) { Application = this; }

TApplication::~TApplication() {
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  if (exeName_.empty()) exeName_ = os::ExecutablePath();
  title_ = TitleFromExecutablePath(exeName_);
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form) {
  TForm& ref = *form;
  mainForm_ = std::move(form);
  backend_.CreateWindowFor(ref);
  // An error in OnCreate does not undo the form; Run still starts afterwards unless the user
  // answered with Abort.
  if (ref.OnCreate) Dispatch([&ref] { ref.OnCreate(&ref); });
}

void TApplication::Run() {
  if (!mainForm_ || terminated_) return;
  backend_.RunLoop(*this, *mainForm_);
}

void TApplication::Terminate() {
  terminated_ = true;
  backend_.WakeUp();
}

void TApplication::DestroyForms() {
  if (!mainForm_) return;
  terminated_ = true;  // errors from here on are dropped
  TForm& form = *mainForm_;
  // The window goes first, so OnDestroy runs while the form object is still alive but no longer
  // shown.
  backend_.DestroyWindowFor(form);
  // The one handler that still runs after Abort.
  if (form.OnDestroy) RunGuarded([&form] { form.OnDestroy(&form); });
  mainForm_.reset();
}

void TApplication::Dispatch(const std::function<void()>& handler) noexcept {
  if (!aborted_) RunGuarded(handler);
}

void TApplication::RunGuarded(const std::function<void()>& handler) noexcept {
  try {
    handler();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

void TApplication::HandleException(std::exception_ptr error) noexcept {
  if (terminated_ || aborted_) return;
  std::string message;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown error";
  }
  try {
    if (backend_.ErrorBox(title_, message) == TErrorChoice::Abort) {
      // Set before Terminate wakes the loop, so that the loop finds Aborted() true when it next
      // looks.
      aborted_ = true;
      Terminate();
    }
  } catch (...) {
    // The box itself failed (out of memory, say): nothing better can be shown.
  }
}

void TApplication::ShowMessage(const std::string& text) { backend_.ShowMessageBox(title_, text); }

bool TApplication::ConfirmYes(const std::string& text) { return backend_.ConfirmBox(text); }

}  // namespace tk
