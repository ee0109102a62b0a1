// What the system says about file virtualization (the rule itself, with the documentation it
// follows, is os/VirtualStore.cpp; the copy that the game makes at its first write,
// os/OsWin32.cpp).
// clang-format off
#include "os/Win32.h"  // first: it brings <windows.h>, which the shell's headers build on
#include <shlobj.h>
// clang-format on

#include <string>
#include <vector>

#include "os/OsInternal.h"
#include "os/VirtualStore.h"

namespace os::detail {

namespace {

using win32::Narrow;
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

bool IsFileAt(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(FullLongPath(path)).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace os::detail
