// Functions of system DLLs that only some commands need (the folder chooser's COM and shell
// calls), looked up on first use. A DLL in the import table is loaded and initialised, with the
// DLLs it imports in turn, before the program's first line runs, and that time counts against
// the window's start; looked up late, it is paid only by the command that uses it.
#pragma once

#include "toolkit/win32/Win32Text.h"

namespace tk::win32 {

inline constexpr wchar_t kOle32[] = L"ole32.dll";
inline constexpr wchar_t kShell32[] = L"shell32.dll";

// The function `name` exported by the system DLL `dll`, or nullptr when either is missing. The
// DLL is taken from the system folder only, never from beside the program, and stays loaded.
FARPROC SystemProc(const wchar_t* dll, const char* name);

// SystemProc as a pointer of the function's own type, e.g. decltype(&CoTaskMemFree).
template <class Function>
Function SystemFunction(const wchar_t* dll, const char* name) {
  // FARPROC stands for any signature; passing through void (*)() says the cast is meant.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(SystemProc(dll, name)));
}

}  // namespace tk::win32
