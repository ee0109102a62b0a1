// What a report from another machine must say before its results mean anything: which Windows,
// which language and regional settings, which code page, which DPI on which monitor, and whether
// the Japanese font the program asks for is there.
#pragma once

#include <string>
#include <vector>

namespace bundle {

// Lets this process see each monitor's own DPI rather than the one the system scales it to.
// Best effort: Windows 7 knows only the system DPI.
void SeeEachMonitorsDpi();

// One line per fact, "Name: value", in UTF-8.
std::vector<std::string> SystemFacts();

}  // namespace bundle
