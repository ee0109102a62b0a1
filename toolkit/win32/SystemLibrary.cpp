#include "toolkit/win32/SystemLibrary.h"

namespace tk::win32 {

FARPROC SystemProc(const wchar_t* dll, const char* name) {
  // Never freed, so the functions handed out stay valid for the life of the process; loading a
  // DLL that is loaded already only counts one more reference.
  HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module ? GetProcAddress(module, name) : nullptr;
}

}  // namespace tk::win32
