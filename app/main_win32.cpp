// The Windows entry point: the program runs on the native backend.
#include <windows.h>

#include <exception>

#include "app/Program.h"
#include "toolkit/win32/Win32Backend.h"
#include "toolkit/win32/Win32Text.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    tk::Win32Backend backend;
    return app::RunProgram(backend);
  } catch (const std::exception& e) {
    // Only a failure to build the window itself gets here; handlers' errors go to the error box.
    MessageBoxW(nullptr, tk::win32::Wide(e.what()).c_str(), L"Quillock", MB_OK | MB_ICONERROR);
    return 1;
  }
}
