// The two 32-byte record layouts of the game's officer and protected-name files. Names are 12
// raw Shift-JIS bytes without terminator: every byte, zero bytes included, is part of the name.
#pragma once

#include <cstddef>
#include <string_view>

namespace transfer {

inline constexpr std::size_t kRecordSize = 32;
inline constexpr std::size_t kNameSize = 12;

// A record of "BUSYO.BIN". Only the name is ever looked at; the rest goes back as it was read.
struct OfficerRecord {
  char name[kNameSize];
  char rest[20];

  std::string_view Name() const { return std::string_view(name, kNameSize); }
};

// A record of "RBNAM.BIN".
struct ProtectedNameRecord {
  char other[18];
  char name[kNameSize];
  char tail[2];

  std::string_view Name() const { return std::string_view(name, kNameSize); }
};

static_assert(sizeof(OfficerRecord) == kRecordSize);
static_assert(sizeof(ProtectedNameRecord) == kRecordSize);
static_assert(offsetof(ProtectedNameRecord, name) == 18);

}  // namespace transfer
