// What the system says about file virtualization (the rule itself, with the documentation it
// follows, is os/gameview/VirtualStore.cpp; the copy that the game makes at its first write,
// os/gameview/FirstWriteCopyWin32.cpp).
// clang-format off
#include "os/Win32.h"  // first: it brings <windows.h>, which the shell's headers build on
#include <sddl.h>
#include <shlobj.h>
// clang-format on

#include "os/gameview/SystemViewWin32.h"

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "os/Paths.h"
#include "os/gameview/GameView.h"

namespace os::detail {

namespace {

using win32::Narrow;
using win32::UniqueKernelHandle;
using win32::UniqueRegistryKey;
using win32::Wide;

constexpr wchar_t kPolicies[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr wchar_t kLayers[] =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
constexpr wchar_t kShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// A policy value of the system. Windows enables both that are asked for when the value is absent;
// a value that is there but not a number (no tool writes one) is taken the same way.
bool PolicyEnabled(const wchar_t* name) {
  DWORD value = 1;
  DWORD size = sizeof value;
  const LSTATUS status =
      RegGetValueW(HKEY_LOCAL_MACHINE, kPolicies, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return status != ERROR_SUCCESS || value != 0;
}

// A text value of the registry, expanded where it is REG_EXPAND_SZ unless unexpanded is asked
// for; empty where it is absent, of another type or cannot be read.
std::string RegistryText(HKEY key, const std::wstring& subkey, const wchar_t* name,
                         bool unexpanded = false) {
  const DWORD flags =
      unexpanded ? RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND : RRF_RT_REG_SZ;
  std::wstring text;
  for (int attempt = 0; attempt < 3; ++attempt) {  // the size, the text, once more if it grew
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const LSTATUS status = RegGetValueW(key, subkey.c_str(), name, flags, nullptr,
                                        text.empty() ? nullptr : text.data(), &size);
    if (status == ERROR_SUCCESS && !text.empty()) {
      text.resize(wcsnlen(text.c_str(), size / sizeof(wchar_t)));
      return Narrow(text);
    }
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return {};
    text.assign(size / sizeof(wchar_t) + 1, L'\0');
  }
  return {};
}

// The known folder's path, or empty when the system has none or its call cannot be had.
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

// The user of a process's token, as a SID string ("S-1-5-21-..."); empty where it cannot be told.
std::string UserOf(HANDLE token) {
  DWORD size = 0;
  // Fails by design with ERROR_INSUFFICIENT_BUFFER: it asks for the size.
  if (GetTokenInformation(token, TokenUser, nullptr, 0, &size) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return {};
  std::string sid = Narrow(text);
  LocalFree(text);  // unchecked: it gives back nothing to act on
  return sid;
}

std::string UserOfProcess(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  const UniqueKernelHandle owned(token);
  return UserOf(token);
}

// The user of the desktop: the account of the shell's process (the one whose desktop the game is
// started from), and, where that is not ownSid, where the registry keeps that user's profile and
// shell folders. Left empty where the system does not tell: no shell (another shell program, or
// none, as on a server core), or a process this account may not ask.
virtualstore::DesktopUser FindDesktopUser(const std::string& ownSid) {
  virtualstore::DesktopUser user;
  const HWND shell = GetShellWindow();
  DWORD id = 0;
  if (!shell || GetWindowThreadProcessId(shell, &id) == 0 || id == 0) return user;
  const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process) return user;
  user.sid = UserOfProcess(process.Get());
  if (user.sid.empty() || user.sid == ownSid) return user;
  HKEY hive = nullptr;
  // Loaded while the user is logged on; an administrator may read it.
  if (RegOpenKeyExW(HKEY_USERS, Wide(user.sid).c_str(), 0, KEY_READ, &hive) == ERROR_SUCCESS) {
    const UniqueRegistryKey owned(hive);
    user.hiveLoaded = true;
    user.localAppData = RegistryText(hive, kShellFolders, L"Local AppData", true);
  }
  user.profile = RegistryText(
      HKEY_LOCAL_MACHINE, std::wstring(kProfileList) + L"\\" + Wide(user.sid), L"ProfileImagePath");
  return user;
}

// Adds the programs that the Layers values of key (a hive's, in one view of the registry) set to
// run as administrator. A key that is absent (no program has flags) or that this account may not
// read adds none.
void AddElevatedPrograms(HKEY hive, const std::wstring& layers, REGSAM view,
                         std::vector<std::string>& programs) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(hive, layers.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS)
    return;
  const UniqueRegistryKey key(opened);
  for (std::string& program : ProgramsSetToRunElevated(opened))
    programs.push_back(std::move(program));
}

}  // namespace

std::vector<std::string> ProgramsSetToRunElevated(HKEY layers) {
  std::vector<std::string> programs;
  DWORD longestName = 0, largestData = 0;
  if (RegQueryInfoKeyW(layers, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &longestName, &largestData, nullptr, nullptr) != ERROR_SUCCESS)
    return programs;
  std::wstring name(longestName + 1, L'\0');
  std::vector<wchar_t> data(largestData / sizeof(wchar_t) + 1, L'\0');
  for (DWORD index = 0;; ++index) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD size = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
    DWORD type = 0;
    const LSTATUS status = RegEnumValueW(layers, index, name.data(), &nameLength, nullptr, &type,
                                         reinterpret_cast<BYTE*>(data.data()), &size);
    // A value written since the key was measured is longer than the buffers: not one of the
    // Compatibility tab's, whose flags are a few words. Any other error (the key deleted meanwhile,
    // ERROR_KEY_DELETED) ends the list: it fails for every index alike.
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return programs;
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    const std::wstring_view flags(data.data(), wcsnlen(data.data(), size / sizeof(wchar_t)));
    if (virtualstore::FlagsRunElevated(Narrow(flags)))
      programs.push_back(Narrow(std::wstring_view(name.data(), nameLength)));
  }
}

bool SystemVirtualizes() {
  // Either policy off turns virtualization off for every program of the system, the game's too.
  return PolicyEnabled(L"EnableLUA") && PolicyEnabled(L"EnableVirtualization");
}

std::vector<std::string> SystemProtectedFolders() {
  // The known folders ProgramFiles, ProgramFilesX86 and ProgramData are kept in these registry
  // values, and Windows is the system's own folder: read here without the shell, which a start of
  // the program on a game elsewhere need not load (the Windows tests compare them with the known
  // folders).
  std::vector<std::string> roots;
  for (const wchar_t* name : {L"ProgramFilesDir", L"ProgramFilesDir (x86)"})
    roots.push_back(RegistryText(HKEY_LOCAL_MACHINE, kCurrentVersion, name));
  roots.push_back(RegistryText(HKEY_LOCAL_MACHINE, kProfileList, L"ProgramData"));
  wchar_t windows[MAX_PATH];
  const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (length > 0 && length < MAX_PATH) roots.push_back(Narrow(std::wstring_view(windows, length)));
  // A system without one (ProgramFilesDir (x86) on a 32-bit Windows) names no folder for it.
  std::erase(roots, std::string());
  return roots;
}

virtualstore::View SystemVirtualStoreView(std::vector<std::string> roots) {
  HANDLE token = nullptr;
  std::string ownSid;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    const UniqueKernelHandle owned(token);
    ownSid = UserOf(token);
  }
  const virtualstore::DesktopUser desktop = FindDesktopUser(ownSid);
  const std::optional<std::string> theirs = virtualstore::DesktopUsersLocalAppData(ownSid, desktop);
  const std::string local = theirs ? *theirs : KnownFolder(FOLDERID_LocalAppData);
  if (local.empty()) return {};
  virtualstore::View view{std::move(roots), local + "\\VirtualStore", {}};
  // The player's flags and the machine's both apply. A 32-bit installer may have written the
  // machine's under the registry's 32-bit view: both views are read (where the key is shared
  // between them, its programs are listed twice, which changes nothing).
  if (theirs)
    AddElevatedPrograms(HKEY_USERS, Wide(desktop.sid) + L"\\" + kLayers, 0, view.elevatedPrograms);
  else
    AddElevatedPrograms(HKEY_CURRENT_USER, kLayers, 0, view.elevatedPrograms);
  for (const REGSAM registryView : {KEY_WOW64_64KEY, KEY_WOW64_32KEY})
    AddElevatedPrograms(HKEY_LOCAL_MACHINE, kLayers, registryView, view.elevatedPrograms);
  return view;
}

std::optional<std::vector<std::string>> FoldersIn(const std::string& folder) {
  WIN32_FIND_DATAW found{};
  // A VirtualStore folder that cannot be listed is taken as missing: the system makes them with
  // full access for their user.
  const win32::UniqueFindHandle find(FindFirstFileExW((SystemPath(folder) + L"\\*").c_str(),
                                                      FindExInfoBasic, &found,
                                                      FindExSearchLimitToDirectories, nullptr, 0));
  if (!find) return std::nullopt;
  std::vector<std::string> folders;
  do {
    const std::wstring_view name = found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && name != L"." && name != L"..")
      folders.push_back(Narrow(name));
  } while (FindNextFileW(find.Get(), &found));
  // Ends with ERROR_NO_MORE_FILES; another error leaves the list as far as it came.
  return folders;
}

}  // namespace os::detail
