// The folder chooser: the system's file dialog in its folder-picking mode.

// clang-format off
#include <windows.h>  // before the other system headers, which build on it
#include <shobjidl.h>
// clang-format on

#include <memory>

#include "toolkit/win32/Win32Backend.h"
#include "toolkit/win32/Win32Text.h"

namespace tk {

bool Win32Backend::ExecuteFolderDialog(TSelectDirectoryDialog& dialog) {
  win32::ComRef<IFileOpenDialog> chooser;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, chooser.PutVoid());
  if (FAILED(hr)) win32::ThrowHresult("Opening the folder chooser", hr);

  FILEOPENDIALOGOPTIONS options = 0;
  chooser->GetOptions(&options);
  chooser->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  chooser->SetTitle(win32::Wide(dialog.Title).c_str());
  if (!dialog.FileName.empty()) {
    // Opens in the folder given before; a folder that no longer exists is simply not preset.
    win32::ComRef<IShellItem> folder;
    if (SUCCEEDED(SHCreateItemFromParsingName(win32::Wide(dialog.FileName).c_str(), nullptr,
                                              IID_IShellItem, folder.PutVoid())))
      chooser->SetFolder(folder.Get());
  }

  hr = chooser->Show(static_cast<HWND>(BoxOwner()));
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return false;
  if (FAILED(hr)) win32::ThrowHresult("Showing the folder chooser", hr);

  win32::ComRef<IShellItem> result;
  hr = chooser->GetResult(result.Put());
  if (FAILED(hr)) win32::ThrowHresult("Reading the chosen folder", hr);
  wchar_t* path = nullptr;
  hr = result->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(hr)) win32::ThrowHresult("Reading the chosen folder", hr);
  std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(path, &CoTaskMemFree);
  dialog.FileName = win32::Narrow(owned.get());
  return true;
}

}  // namespace tk
