// Byte strings written as hexadecimal pairs, as the tests state names: "41 42 00 8E".
#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

// The bytes of hexadecimal pairs separated by spaces.
inline std::string Bytes(const char* hex) {
  std::string out;
  unsigned value = 0;
  int digits = 0;
  for (const char* p = hex; *p; ++p) {
    if (*p == ' ') continue;
    value = value * 16 + static_cast<unsigned>(*p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10);
    if (++digits == 2) {
      out.push_back(static_cast<char>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

// The bytes as hexadecimal pairs separated by spaces, for messages.
inline std::string Hex(const std::string& bytes) {
  std::string out;
  char pair[4];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%s%02X", out.empty() ? "" : " ", c);
    out += pair;
  }
  return out;
}

}  // namespace testsupport
