// The toolkit realised with native Win32 windows and controls, common dialogs and task dialogs.
// One GUI thread; every handler runs through the application's guard.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolkit/Application.h"
#include "toolkit/win32/DpiFunctions.h"

namespace tk {

namespace win32 {
class FormWindow;
}

class Win32Backend final : public Backend {
 public:
  Win32Backend();
  ~Win32Backend() override;
  Win32Backend(const Win32Backend&) = delete;
  Win32Backend& operator=(const Win32Backend&) = delete;

  void CreateWindowFor(TForm& form) override;
  void RunLoop(TApplication& app, TForm& mainForm) override;
  void WakeUp() override;
  void DestroyWindowFor(TForm& form) override;
  bool ExecuteFolderDialog(TSelectDirectoryDialog& dialog) override;
  void ShowMessageBox(const std::string& caption, const std::string& text) override;
  bool ConfirmBox(const std::string& text) override;
  TErrorChoice ErrorBox(const std::string& caption, const std::string& text) override;

 private:
  // The window that owns modal boxes: the main window once it is on screen. Before that (a box
  // or the folder chooser opened while the main window is still being created) the box stands
  // alone, so that it gets a taskbar button of its own. An HWND.
  void* BoxOwner() const;
  win32::FormWindow* Find(const TForm& form) const;
  // Starts COM on the calling thread unless it is started already.
  void StartCom();

  win32::DpiFunctions dpi_;
  std::vector<std::unique_ptr<win32::FormWindow>> windows_;  // the first one is the main window
  unsigned long threadId_ = 0;
  bool comStarted_ = false;  // by StartCom, and so to be ended
};

}  // namespace tk
