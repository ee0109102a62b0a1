// UTF-8 <-> UTF-16, the one converter of the tree.
#include "os/Os.h"

namespace os {

CodePoint Utf8CodePointAt(std::string_view text, std::size_t at) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const std::size_t n = text.size() - at;
  auto continuation = [&](std::size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
  const unsigned char c = s[0];
  if (c < 0x80) return {c, 1};
  if (c >= 0xC2 && c <= 0xDF && continuation(1))
    return {static_cast<char32_t>(((c & 0x1Fu) << 6) | (s[1] & 0x3Fu)), 2};
  if (c >= 0xE0 && c <= 0xEF && continuation(1) && continuation(2)) {
    const auto v =
        static_cast<char32_t>(((c & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu));
    // Surrogates are taken as they are: that is how an unpaired one travels.
    if (v >= 0x800) return {v, 3};
  }
  if (c >= 0xF0 && c <= 0xF4 && continuation(1) && continuation(2) && continuation(3)) {
    const auto v = static_cast<char32_t>(((c & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) |
                                         ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu));
    if (v >= 0x10000 && v <= 0x10FFFF) return {v, 4};
  }
  return {0xFFFD, 1};
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const CodePoint cp = Utf8CodePointAt(utf8, i);
    if (cp.value >= 0x10000) {
      const char32_t v = cp.value - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp.value));
    }
    i += cp.length;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  const std::size_t n = utf16.size();
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = utf16[i];
    // A paired surrogate makes one code point; an unpaired one is written as it is.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace os
