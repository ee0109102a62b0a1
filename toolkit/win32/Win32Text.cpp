#include "toolkit/win32/Win32Text.h"

#include "os/Os.h"

namespace tk::win32 {

std::wstring Wide(const std::string& utf8) {
  std::u16string u16 = os::Utf8ToUtf16(utf8);
  return std::wstring(u16.begin(), u16.end());
}

std::string Narrow(const wchar_t* utf16) {
  if (!utf16) return {};
  std::u16string u16;
  for (const wchar_t* p = utf16; *p; ++p) u16.push_back(static_cast<char16_t>(*p));
  return os::Utf16ToUtf8(u16);
}

namespace {
std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer) {
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' ||
                          buffer[length - 1] == L' ' || buffer[length - 1] == L'.'))
      buffer[--length] = L'\0';
    text = Narrow(buffer);
  }
  if (buffer) LocalFree(buffer);
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}
}  // namespace

void ThrowLastError(const char* call) {
  DWORD code = GetLastError();
  throw std::runtime_error(std::string(call) + " failed: " + SystemMessage(code));
}

void ThrowHresult(const char* call, HRESULT hr) {
  throw std::runtime_error(std::string(call) + " failed: " + SystemMessage(static_cast<DWORD>(hr)));
}

}  // namespace tk::win32
