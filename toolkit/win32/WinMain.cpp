// The Windows entry point: the program runs on the native backend.
#include <exception>

#include "os/Win32.h"
#include "toolkit/Application.h"
#include "toolkit/win32/Win32Backend.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    tk::Win32Backend backend;
    return tk::ProgramMain(backend);
  } catch (const std::exception& e) {
    // Only a failure to build the window itself gets here; handlers' errors go to the error box.
    // Should this box fail too, the exit code still tells.
    MessageBoxW(nullptr, os::win32::Wide(e.what()).c_str(), L"Quillock", MB_OK | MB_ICONERROR);
    return 1;
  }
}
