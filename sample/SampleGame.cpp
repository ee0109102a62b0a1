#include "sample/SampleGame.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sample {

namespace {

namespace fs = std::filesystem;

// A small deterministic generator, so the sample is the same on every machine.
std::uint32_t Mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// A kanji of the first JIS level in Shift-JIS: lead 0x89..0x97, trail 0x40..0x7E or 0x80..0xFC.
void AppendKanji(std::string& out, std::uint32_t r) {
  const auto lead = static_cast<char>(0x89 + r % 15);
  std::uint32_t t = (r / 15) % 188;
  const auto trail = static_cast<char>(t < 63 ? 0x40 + t : 0x80 + (t - 63));
  out.push_back(lead);
  out.push_back(trail);
}

fs::path Path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    const std::u8string p = path.u8string();
    throw std::runtime_error("Cannot write \"" + std::string(p.begin(), p.end()) + "\"");
  }
}

}  // namespace

std::string GeneratedName(std::uint32_t seed, int record) {
  const std::uint32_t r = Mix(seed * 2654435761u + static_cast<std::uint32_t>(record));
  std::string name;
  // A family name of three kanji, then a given name: sometimes after a space at byte 6 (short
  // given names), sometimes running on.
  for (int i = 0; i < 3; ++i) AppendKanji(name, Mix(r + static_cast<std::uint32_t>(i)));
  switch (r % 4) {
    case 0:  // space, one kanji, padding zeros
      name.push_back(' ');
      AppendKanji(name, Mix(r ^ 0x55u));
      break;
    case 1:  // space, two kanji
      name.push_back(' ');
      AppendKanji(name, Mix(r ^ 0x66u));
      AppendKanji(name, Mix(r ^ 0x77u));
      break;
    case 2:  // three kanji, no space
      for (int i = 0; i < 3; ++i)
        AppendKanji(name, Mix(r ^ (0x88u + static_cast<std::uint32_t>(i))));
      break;
    default:  // space padding only
      name.append("      ");
      break;
  }
  name.resize(12, '\0');
  return name;
}

std::string OfficerFile(std::uint32_t seed) {
  std::string bytes;
  bytes.reserve(kRecords * kRecordSize);
  for (int i = 0; i < kRecords; ++i) {
    bytes += GeneratedName(seed, i);
    for (int b = 0; b < kRecordSize - 12; ++b)
      bytes.push_back(static_cast<char>(Mix(seed + static_cast<std::uint32_t>(i * 31 + b)) & 0xFF));
  }
  return bytes;
}

std::string ProtectedNameFile(const std::vector<std::string>& names) {
  std::string bytes;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string record(kRecordSize, '\0');
    record[0] = static_cast<char>(i & 0xFF);
    record.replace(18, 12, names[i].substr(0, 12));
    bytes += record;
  }
  return bytes;
}

void WriteSampleGame(const std::string& folder) {
  const fs::path root = Path(folder);
  std::error_code ec;
  const char* scenarios[] = {"DA", "DB", "DC", "DD", "DE"};
  for (std::uint32_t s = 0; s < 5; ++s) {
    const fs::path dir = root / scenarios[s];
    fs::create_directories(dir, ec);
    Write(dir / "BUSYO.BIN", OfficerFile(100 + s));
  }
  // A save keeps most of the scenario's names; some officers were renamed in play, and some of
  // those renamed ones are protected.
  std::vector<std::string> protectedA, protectedB;
  for (int i = 0; i < kRecords; i += 50) protectedA.push_back(GeneratedName(900, i));
  for (int i = 0; i < kRecords; i += 70) protectedB.push_back(GeneratedName(900, i + 1));
  Write(root / "DA" / "RBNAM.BIN", ProtectedNameFile(protectedA));
  Write(root / "DB" / "RBNAM.BIN", ProtectedNameFile(protectedB));

  const char* slots[] = {"D0", "D1", "D3", "D5"};
  for (std::uint32_t s = 0; s < 4; ++s) {
    const fs::path dir = root / slots[s];
    fs::create_directories(dir, ec);
    std::string save = OfficerFile(100 + s % 2);
    for (int i = 0; i < kRecords; i += 5)
      save.replace(static_cast<std::size_t>(i) * kRecordSize, 12, GeneratedName(900, i));
    save.append(64, '\x7F');  // games keep more after the officer table
    Write(dir / "BUSYO.BIN", save);
    Write(dir / "SYSTEM.BIN", std::string(256, '\0'));
  }
}

}  // namespace sample
