#include "os/Win32.h"

#include <stdexcept>

#include "os/Os.h"

namespace os::win32 {

std::wstring Wide(std::string_view utf8) {
  const std::u16string u16 = Utf8ToUtf16(utf8);
  return std::wstring(u16.begin(), u16.end());
}

std::string Narrow(std::wstring_view utf16) {
  return Utf16ToUtf8(std::u16string(utf16.begin(), utf16.end()));
}

std::string SystemErrorText(DWORD code) {
  wchar_t buffer[1024];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ' ||
                   buffer[n - 1] == L'.'))
    --n;
  if (n == 0) return "error " + std::to_string(code);
  return Narrow(std::wstring_view(buffer, n));
}

bool RunningUnderWine() {
  static const bool wine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");  // always loaded in a Win32 process
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

namespace {
HMODULE LoadSystemLibrary(const wchar_t* dll) {
  HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module || GetLastError() != ERROR_INVALID_PARAMETER) return module;
  // Windows 7 without update KB2533623 does not know the search flag: the full path in the
  // system folder keeps the DLL from being taken from anywhere else.
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(folder, length) + L"\\" + dll;
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
}  // namespace

FARPROC SystemProc(const wchar_t* dll, const char* name) {
  // Never freed, so the functions handed out stay valid for the life of the process; loading a
  // DLL that is loaded already only counts one more reference.
  HMODULE module = LoadSystemLibrary(dll);
  return module ? GetProcAddress(module, name) : nullptr;
}

void ThrowLastError(const char* call) {
  const DWORD code = GetLastError();
  throw std::runtime_error(std::string(call) + " failed: " + SystemErrorText(code));
}

void ThrowHresult(const char* call, HRESULT hr) {
  throw std::runtime_error(std::string(call) +
                           " failed: " + SystemErrorText(static_cast<DWORD>(hr)));
}

}  // namespace os::win32
