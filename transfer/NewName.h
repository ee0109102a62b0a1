// The rule that turns a scenario's officer name into the name written to a save slot.
#pragma once

#include <string>
#include <string_view>

namespace transfer {

// The two bytes appended to every rewritten name (Shift-JIS of the character 嗣).
inline constexpr char kRewriteMark[] = "\x8E\x6B";

// The new name built from a 12-byte scenario name: 11, 12 or 13 bytes, of which the first 12
// go into the save record (an 11-byte name is completed with 0x00). Works on bytes only.
std::string NewName(std::string_view scenarioName);

}  // namespace transfer
