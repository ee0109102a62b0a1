#include "transfer/NewName.h"

#include <stdexcept>

#include "transfer/Records.h"

namespace transfer {

namespace {

// Control bytes and the space; every byte from 0x21 up, lead bytes of double-byte characters
// included, is text.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::string NewName(std::string_view scenarioName) {
  if (scenarioName.size() != kNameSize)
    throw std::invalid_argument("an officer name has exactly 12 bytes");
  const std::string_view mark(kRewriteMark, 2);

  if (scenarioName[6] != ' ') {
    std::string name(scenarioName.substr(0, 9));
    name += mark;
    return name;
  }

  std::string_view tail = scenarioName.substr(6);
  while (!tail.empty() && IsBlank(tail.back())) tail.remove_suffix(1);
  while (!tail.empty() && IsBlank(tail.front())) tail.remove_prefix(1);
  std::string marked(tail);
  marked += mark;
  // Right-aligned in at least six bytes, never cut, like "%6s".
  std::string name(scenarioName.substr(0, 6));
  if (marked.size() < 6) name.append(6 - marked.size(), ' ');
  name += marked;
  return name;
}

}  // namespace transfer
