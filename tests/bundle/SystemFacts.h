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

// Which program the tests ran against: "Program: quillock.exe, version V, SHA-256 H", from the
// file at exe (a full path).
std::string ProgramFact(const std::string& exe);

// Whether this process runs with administrator rights: "yes", "no" or "unknown".
std::string Elevated();

// The local time now as Windows converts it, with its offset from UTC: "2024-03-09 07:05:42
// UTC+09:00".
std::string NowWithOffset();

}  // namespace bundle
