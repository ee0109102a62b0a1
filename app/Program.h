// The program's start and end sequence, shared by the native entry point (through
// tk::ProgramMain) and the tests.
#pragma once

#include <string>

#include "toolkit/Application.h"

namespace app {

// Runs the whole program on the given backend and returns its exit code (0 on every orderly
// end). exeName, when given, stands in for the executable's path (tests).
int RunProgram(tk::Backend& backend, const std::string& exeName = {});

}  // namespace app
