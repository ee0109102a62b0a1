// The start of quillock.exe against the floor: a window with the same manifest, font, controls and
// icon that does none of the program's own work. Measured on the machine that runs the bundle, so
// that real Windows gives its own figures beside Wine's.
#pragma once

#include <string>
#include <vector>

namespace bundle {

// Times `rounds` starts of each, alternating which goes first, with the bundle's start_timer.exe;
// the programs run from a copy in scratch (a folder path ending in "\") beside a settings file
// that names a sample game, so quillock.exe opens its window at once. Report lines in UTF-8.
std::vector<std::string> StartTimes(const std::string& bundle, const std::string& scratch,
                                    int rounds);

}  // namespace bundle
