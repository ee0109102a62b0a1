// The folder chooser: the system's file dialog in its folder-picking mode.

// clang-format off
#include <windows.h>  // before the other system headers, which build on it
#include <shobjidl.h>
// clang-format on

#include <string>

#include "os/Win32.h"
#include "toolkit/win32/SystemLibrary.h"
#include "toolkit/win32/Win32Backend.h"

namespace tk {

namespace {

// COM and the shell are looked up here, on the chooser's first use, rather than imported: see
// SystemLibrary.h.
using os::win32::ComPtr;
using win32::kOle32;
using win32::kShell32;

HRESULT CreateChooser(ComPtr<IFileOpenDialog>& chooser) {
  auto create = win32::SystemFunction<decltype(&CoCreateInstance)>(kOle32, "CoCreateInstance");
  if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return create(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                chooser.PutVoid());
}

HRESULT ItemFromPath(const std::wstring& path, ComPtr<IShellItem>& item) {
  auto parse = win32::SystemFunction<decltype(&SHCreateItemFromParsingName)>(
      kShell32, "SHCreateItemFromParsingName");
  if (!parse) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return parse(path.c_str(), nullptr, IID_IShellItem, item.PutVoid());
}

// Frees a string that a COM object allocated for its caller. ole32 is loaded by then: the
// object that handed out the string came from it.
void FreeComString(wchar_t* text) {
  if (auto release = win32::SystemFunction<decltype(&CoTaskMemFree)>(kOle32, "CoTaskMemFree"))
    release(text);
}
using UniqueComString = os::UniqueHandle<wchar_t*, &FreeComString>;

}  // namespace

bool Win32Backend::ExecuteFolderDialog(TSelectDirectoryDialog& dialog) {
  StartCom();
  ComPtr<IFileOpenDialog> chooser;
  HRESULT hr = CreateChooser(chooser);
  if (FAILED(hr)) os::win32::ThrowHresult("Opening the folder chooser", hr);

  FILEOPENDIALOGOPTIONS options = 0;
  hr = chooser->GetOptions(&options);
  if (SUCCEEDED(hr))
    hr = chooser->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  if (FAILED(hr)) os::win32::ThrowHresult("Setting up the folder chooser", hr);
  // The default title stays when this fails: the chooser works the same.
  chooser->SetTitle(os::win32::Wide(dialog.Title).c_str());
  if (!dialog.FileName.empty()) {
    // Opens in the folder given before; a folder that no longer exists is simply not preset.
    ComPtr<IShellItem> folder;
    if (SUCCEEDED(ItemFromPath(os::win32::Wide(dialog.FileName), folder)))
      chooser->SetFolder(folder.Get());
  }

  hr = chooser->Show(static_cast<HWND>(BoxOwner()));
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return false;
  if (FAILED(hr)) os::win32::ThrowHresult("Showing the folder chooser", hr);

  ComPtr<IShellItem> result;
  hr = chooser->GetResult(result.Put());
  if (FAILED(hr)) os::win32::ThrowHresult("Reading the chosen folder", hr);
  wchar_t* path = nullptr;
  hr = result->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(hr)) os::win32::ThrowHresult("Reading the chosen folder", hr);
  const UniqueComString owned(path);
  dialog.FileName = os::win32::Narrow(owned.Get());
  return true;
}

}  // namespace tk
