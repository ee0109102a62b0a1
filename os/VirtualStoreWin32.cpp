// What the system says about file virtualization, and the copy that the game would make
// (the rule itself, with the documentation it follows, is os/VirtualStore.cpp).
// clang-format off
#include "os/Win32.h"  // first: it brings <windows.h>, which the shell's headers build on
#include <shlobj.h>
// clang-format on

#include <atomic>
#include <string>
#include <vector>

#include "os/OsInternal.h"
#include "os/VirtualStore.h"

namespace os::detail {

namespace {

using win32::Narrow;
using win32::UniqueFileHandle;
using win32::Wide;

constexpr wchar_t kPolicies[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

// A policy value of the system. Windows enables both that are asked for when the value is absent;
// a value that is there but not a number (no tool writes one) is taken the same way.
bool PolicyEnabled(const wchar_t* name) {
  DWORD value = 1;
  DWORD size = sizeof value;
  const LSTATUS status =
      RegGetValueW(HKEY_LOCAL_MACHINE, kPolicies, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return status != ERROR_SUCCESS || value != 0;
}

// The known folder's path, or empty when the system has none (ProgramFilesX86 on some 32-bit
// systems) or its call cannot be had.
std::string KnownFolder(const KNOWNFOLDERID& id) {
  // shell32 and ole32 are looked up, not imported: see os/Win32.h.
  using GetPath = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
  using FreeMemory = void(WINAPI*)(LPVOID);
  static const auto getPath = reinterpret_cast<GetPath>(
      reinterpret_cast<void (*)()>(win32::SystemProc(L"shell32.dll", "SHGetKnownFolderPath")));
  static const auto freeMemory = reinterpret_cast<FreeMemory>(
      reinterpret_cast<void (*)()>(win32::SystemProc(L"ole32.dll", "CoTaskMemFree")));
  if (!getPath || !freeMemory) return {};
  PWSTR path = nullptr;
  const HRESULT hr = getPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
  std::string found = SUCCEEDED(hr) && path ? Narrow(path) : std::string();
  freeMemory(path);  // takes null too; the call hands back memory even when it fails
  return found;
}

}  // namespace

virtualstore::View SystemVirtualStoreView() {
  // Either policy off turns virtualization off for every program of the system, the game's too.
  if (!PolicyEnabled(L"EnableLUA") || !PolicyEnabled(L"EnableVirtualization")) return {};
  virtualstore::View view;
  const std::string local = KnownFolder(FOLDERID_LocalAppData);
  if (local.empty()) return {};
  view.store = local + "\\VirtualStore";
  for (const KNOWNFOLDERID* id : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86,
                                  &FOLDERID_Windows, &FOLDERID_ProgramData}) {
    std::string root = KnownFolder(*id);
    if (!root.empty()) view.roots.push_back(std::move(root));
  }
  return view;
}

std::string FullLongPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;  // no path the system can make whole: taken as it is
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return path;
  full.resize(written);
  // An 8.3 name ("PROGRA~2") is the long one on the disk; only such a name carries a "~", so
  // other paths need not be looked up name by name. The longest part that exists is converted;
  // the rest cannot have a short name.
  if (full.find(L'~') == std::wstring::npos) return Narrow(full);
  for (std::size_t end = full.size(); end != std::wstring::npos && end > 0;
       end = full.find_last_of(L"\\/", end - 1)) {
    const std::wstring head = full.substr(0, end);
    const DWORD length = GetLongPathNameW(head.c_str(), nullptr, 0);
    if (length == 0) continue;  // this part does not exist: try the folder above
    std::wstring longHead(length, L'\0');
    const DWORD got = GetLongPathNameW(head.c_str(), longHead.data(), length);
    if (got == 0 || got >= length) continue;
    longHead.resize(got);
    return Narrow(longHead + full.substr(end));
  }
  return Narrow(full);
}

bool IsFileAt(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void CopyIntoVirtualStore(const std::string& original, const std::string& copy) {
  auto fail = [&](DWORD code) {
    return FileError(
        code == ERROR_ACCESS_DENIED ? FileError::Kind::AccessDenied : FileError::Kind::Other,
        static_cast<long>(code), copy,
        DescribeFailure("Cannot copy \"" + original + "\" to", copy, win32::SystemErrorText(code),
                        static_cast<long>(code)));
  };
  auto longForm = [](const std::string& path) {
    const std::wstring wide = Wide(path);
    return wide.size() >= 3 && wide[1] == L':' ? L"\\\\?\\" + wide : wide;
  };
  // Every folder on the way, as the system creates them for the game.
  for (std::size_t slash = copy.find('\\', 3); slash != std::string::npos;
       slash = copy.find('\\', slash + 1)) {
    if (!CreateDirectoryW(longForm(copy.substr(0, slash)).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      throw fail(GetLastError());
  }
  static std::atomic<unsigned> counter{0};
  const std::string temp =
      copy + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
  const std::wstring from = longForm(original), part = longForm(temp), to = longForm(copy);
  // CopyFileW takes the attributes with the content.
  if (!CopyFileW(from.c_str(), part.c_str(), TRUE)) throw fail(GetLastError());
  DWORD code = ERROR_SUCCESS;
  {
    UniqueFileHandle written(CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!written || !FlushFileBuffers(written.Get()))
      code = GetLastError();
    else if (!CloseHandle(written.Release()))
      code = GetLastError();
  }
  if (code == ERROR_SUCCESS && !MoveFileExW(part.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    code = GetLastError();
    // Another program (the game) made the copy meanwhile: that one is the file now.
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) code = ERROR_SUCCESS;
  }
  if (code == ERROR_SUCCESS && GetFileAttributesW(part.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  // Unchecked: the temporary name is ours, and what is left of it harms nothing.
  DeleteFileW(part.c_str());
  if (code != ERROR_SUCCESS) throw fail(code);
}

}  // namespace os::detail
