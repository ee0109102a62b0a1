// A synthetic game folder for trying the program without the game: generated names and records,
// never data from any game.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sample {

inline constexpr int kRecords = 1024;
inline constexpr int kRecordSize = 32;

// The 12-byte Shift-JIS name of record i in a generated officer file; seed varies the set.
std::string GeneratedName(std::uint32_t seed, int record);

// A generated officer file: kRecords records whose names come from GeneratedName and whose
// other 20 bytes are generated data.
std::string OfficerFile(std::uint32_t seed);

// A protected-name file whose records carry the given 12-byte names at bytes 18 to 29.
std::string ProtectedNameFile(const std::vector<std::string>& names);

// Writes the sample game folder under folder (a path in the local file system's own form):
// scenarios DA to DE with BUSYO.BIN (DA and DB with RBNAM.BIN), DF, DG and DN absent; save slots
// D0, D1, D3 and D5 with SYSTEM.BIN and BUSYO.BIN, the others absent. Existing files are
// overwritten. Throws std::runtime_error naming the path that could not be written.
void WriteSampleGame(const std::string& folder);

}  // namespace sample
