#include "toolkit/win32/SystemLibrary.h"

#include <string>

namespace tk::win32 {

namespace {
HMODULE LoadSystemLibrary(const wchar_t* dll) {
  HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module || GetLastError() != ERROR_INVALID_PARAMETER) return module;
  // Windows 7 without update KB2533623 does not know the search flag: the full path in the
  // system folder keeps the DLL from being taken from anywhere else.
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(folder, length) + L"\\" + dll;
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
}  // namespace

FARPROC SystemProc(const wchar_t* dll, const char* name) {
  // Never freed, so the functions handed out stay valid for the life of the process; loading a
  // DLL that is loaded already only counts one more reference.
  HMODULE module = LoadSystemLibrary(dll);
  return module ? GetProcAddress(module, name) : nullptr;
}

}  // namespace tk::win32
