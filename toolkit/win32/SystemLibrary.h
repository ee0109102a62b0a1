// Functions of system DLLs that the program must not import: the folder chooser's COM and shell
// calls, which only one command needs, and the per-monitor DPI calls, which Windows 7 to 10
// (before 1607) lack in part or in full. A DLL in the import table is loaded and initialised, with
// the DLLs it imports in turn, before the program's first line runs, and that time counts against
// the window's start; a function in the import table that the system lacks keeps the program from
// loading at all. Looked up at run time, the first is paid only by the command that uses it, and
// the second is simply found missing.
#pragma once

#include "os/Win32.h"

namespace tk::win32 {

inline constexpr wchar_t kOle32[] = L"ole32.dll";
inline constexpr wchar_t kShell32[] = L"shell32.dll";
inline constexpr wchar_t kShcore[] = L"shcore.dll";
inline constexpr wchar_t kUser32[] = L"user32.dll";

// The function `name` exported by the system DLL `dll`, or nullptr when either is missing
// (shared with the OS layer, which looks up the known folders' call the same way).
using os::win32::SystemProc;

// A look-up of that shape: SystemProc, or a stand-in in tests.
using ProcLookup = FARPROC (*)(const wchar_t* dll, const char* name);

// A looked-up function as a pointer of its own type, e.g. decltype(&CoTaskMemFree).
template <class Function>
Function AsFunction(FARPROC proc) {
  // FARPROC stands for any signature; passing through void (*)() says the cast is meant.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

template <class Function>
Function SystemFunction(const wchar_t* dll, const char* name) {
  return AsFunction<Function>(SystemProc(dll, name));
}

}  // namespace tk::win32
