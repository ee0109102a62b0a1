// What the system says about file virtualization (the rule itself, with the documentation it
// follows, is os/gameview/VirtualStore.cpp; the copy that the game makes at its first write,
// os/gameview/FirstWriteCopyWin32.cpp).
// clang-format off
#include "os/Win32.h"  // first: it brings <windows.h>, which the shell's headers build on
#include <lm.h>
#include <sddl.h>
#include <shlobj.h>
#include <wtsapi32.h>
// clang-format on

#include "os/gameview/SystemViewWin32.h"

#include <algorithm>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "os/Os.h"
#include "os/Paths.h"
#include "os/gameview/GameView.h"
#include "os/gameview/HowTheGameRuns.h"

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

std::string SidText(PSID sid);

// The user of a process's token, as a SID string ("S-1-5-21-..."); empty where it cannot be told.
std::string UserOf(HANDLE token) {
  DWORD size = 0;
  // Fails by design with ERROR_INSUFFICIENT_BUFFER: it asks for the size.
  if (GetTokenInformation(token, TokenUser, nullptr, 0, &size) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  return SidText(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
}

// The string form of a SID; empty where it cannot be had.
std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  std::string found = Narrow(text);
  LocalFree(text);  // unchecked: it gives back nothing to act on
  return found;
}

// The user of the desktop, and, where that is not ownSid, where the registry keeps that user's
// profile and shell folders. Left empty where the system does not tell.
virtualstore::DesktopUser FindDesktopUser(const std::string& ownSid) {
  virtualstore::DesktopUser user;
  user.sid = SessionUser();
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

// Adds the Layers values of key (a hive's, in one view of the registry). A key that is absent (no
// program has flags) or that this account may not read adds none.
void AddLayers(HKEY hive, const std::wstring& layers, REGSAM view,
               std::vector<LayersValue>& values) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(hive, layers.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS)
    return;
  const UniqueRegistryKey key(opened);
  for (LayersValue& value : LayersIn(opened)) values.push_back(std::move(value));
}

// What this program's own account can do about elevation, from its token: a split token (an
// administrator with UAC on, elevated or not) can elevate; a token without a linked one is
// elevated only where every program of the account is (the built-in Administrator without Admin
// Approval Mode); "How User Account Control works", Microsoft Learn.
virtualstore::Elevation OwnElevation() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return virtualstore::Elevation::Unknown;
  const UniqueKernelHandle owned(token);
  TOKEN_ELEVATION_TYPE type{};
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size))
    return virtualstore::Elevation::Unknown;
  if (type == TokenElevationTypeLimited || type == TokenElevationTypeFull)
    return virtualstore::Elevation::CanElevate;
  TOKEN_ELEVATION elevation{};
  if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
    return virtualstore::Elevation::Unknown;
  return elevation.TokenIsElevated != 0 ? virtualstore::Elevation::AlwaysElevated
                                        : virtualstore::Elevation::CannotElevate;
}

// What another account can do about elevation: a member of Administrators (directly or through
// another local group) has a split token with UAC on and can elevate; any other account cannot.
// Unknown where the system does not tell (the account or its groups cannot be looked up: a domain
// account whose domain is out of reach). Whether that account is the built-in Administrator
// without Admin Approval Mode is not told here: it counts as one that can elevate, whose game is
// elevated alike.
virtualstore::Elevation ElevationOf(const std::string& sid) {
  using GetGroups =
      DWORD(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, DWORD, LPBYTE*, DWORD, LPDWORD, LPDWORD);
  using FreeBuffer = DWORD(WINAPI*)(LPVOID);
  // netapi32 is looked up, not imported: see os/Win32.h.
  static const auto getGroups = reinterpret_cast<GetGroups>(
      reinterpret_cast<void (*)()>(win32::SystemProc(L"netapi32.dll", "NetUserGetLocalGroups")));
  static const auto freeBuffer = reinterpret_cast<FreeBuffer>(
      reinterpret_cast<void (*)()>(win32::SystemProc(L"netapi32.dll", "NetApiBufferFree")));
  PSID account = nullptr;
  if (!getGroups || !freeBuffer || !ConvertStringSidToSidW(Wide(sid).c_str(), &account))
    return virtualstore::Elevation::Unknown;
  auto nameOf = [](PSID of) {
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use{};
    if (!LookupAccountSidW(nullptr, of, name, &nameSize, domain, &domainSize, &use))
      return std::pair<std::wstring, std::wstring>();
    return std::pair<std::wstring, std::wstring>(domain, name);
  };
  const auto [domain, name] = nameOf(account);
  LocalFree(account);  // unchecked: it gives back nothing to act on
  // The group's name is the system's language's ("Administratoren"): asked of its SID.
  unsigned char administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  if (name.empty() ||
      !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size))
    return virtualstore::Elevation::Unknown;
  const std::wstring group = nameOf(administrators).second;
  LPBYTE groups = nullptr;
  DWORD read = 0, total = 0;
  const std::wstring user = domain.empty() ? name : domain + L"\\" + name;
  const DWORD status = getGroups(nullptr, user.c_str(), 0, LG_INCLUDE_INDIRECT, &groups,
                                 MAX_PREFERRED_LENGTH, &read, &total);
  if (status != NERR_Success || group.empty()) {
    freeBuffer(groups);  // takes null too
    return virtualstore::Elevation::Unknown;
  }
  bool member = false;
  const auto* each = reinterpret_cast<const LOCALGROUP_USERS_INFO_0*>(groups);
  for (DWORD i = 0; i < read; ++i)
    member = member || SameName(Narrow(each[i].lgrui0_name), Narrow(group));
  freeBuffer(groups);
  return member ? virtualstore::Elevation::CanElevate : virtualstore::Elevation::CannotElevate;
}

}  // namespace

// The user signed in to this program's session, the one whose desktop the game is started from,
// as a SID string; empty where the system does not tell. Asked of the session (Remote Desktop
// Services' session information, then the account's SID), which needs no access to another
// account's process and holds over Remote Desktop, with fast user switching and without Explorer.
std::string SessionUser() {
  using Query = BOOL(WINAPI*)(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*);
  using Free = void(WINAPI*)(PVOID);
  // wtsapi32 is looked up, not imported: see os/Win32.h.
  static const auto query = reinterpret_cast<Query>(reinterpret_cast<void (*)()>(
      win32::SystemProc(L"wtsapi32.dll", "WTSQuerySessionInformationW")));
  static const auto free = reinterpret_cast<Free>(
      reinterpret_cast<void (*)()>(win32::SystemProc(L"wtsapi32.dll", "WTSFreeMemory")));
  DWORD session = 0;
  if (!query || !free || !ProcessIdToSessionId(GetCurrentProcessId(), &session)) return {};
  auto text = [&](WTS_INFO_CLASS what) {
    LPWSTR found = nullptr;
    DWORD bytes = 0;
    std::wstring value;
    if (query(WTS_CURRENT_SERVER_HANDLE, session, what, &found, &bytes) && found) value = found;
    free(found);  // takes null too
    return value;
  };
  const std::wstring user = text(WTSUserName), domain = text(WTSDomainName);
  if (user.empty()) return {};
  const std::wstring account = domain.empty() ? user : domain + L"\\" + user;
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use{};
  // Fails by design with ERROR_INSUFFICIENT_BUFFER: it asks for the sizes.
  LookupAccountNameW(nullptr, account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
  if (sidSize == 0) return {};
  std::vector<unsigned char> sid(sidSize);
  std::wstring domainFound(domainSize, L'\0');
  if (!LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sidSize, domainFound.data(),
                          &domainSize, &use))
    return {};
  return SidText(sid.data());
}

// The text of the program's manifest: the one built into it (resource 1 of type RT_MANIFEST, as
// the loader reads it for a program), else "<program>.manifest" beside it; empty where it has none.
std::string ManifestOf(const std::string& program) {
  const HMODULE module = LoadLibraryExW(SystemPath(program).c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module) {
    std::string text;
    if (const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
      const HGLOBAL loaded = LoadResource(module, found);
      const void* bytes = loaded ? LockResource(loaded) : nullptr;
      if (bytes) text.assign(static_cast<const char*>(bytes), SizeofResource(module, found));
    }
    FreeLibrary(module);  // unchecked: only the resource was read
    if (!text.empty()) return text;
  }
  std::string beside;
  try {
    if (os::ReadWholeFile(program + ".manifest", beside, 1024 * 1024)) return beside;
  } catch (const os::FileError&) {
    // A manifest that cannot be read is one that the loader cannot read either.
  }
  return {};
}

std::vector<LayersValue> LayersIn(HKEY layers) {
  std::vector<LayersValue> values;
  DWORD longestName = 0, largestData = 0;
  if (RegQueryInfoKeyW(layers, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &longestName, &largestData, nullptr, nullptr) != ERROR_SUCCESS)
    return values;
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
    if (status != ERROR_SUCCESS) return values;
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    values.push_back(
        {Narrow(std::wstring_view(name.data(), nameLength)),
         Narrow(std::wstring_view(data.data(), wcsnlen(data.data(), size / sizeof(wchar_t))))});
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
  // between them, its values are read twice, which changes nothing).
  std::vector<LayersValue> values;
  if (theirs)
    AddLayers(HKEY_USERS, Wide(desktop.sid) + L"\\" + kLayers, 0, values);
  else
    AddLayers(HKEY_CURRENT_USER, kLayers, 0, values);
  for (const REGSAM registryView : {KEY_WOW64_64KEY, KEY_WOW64_32KEY})
    AddLayers(HKEY_LOCAL_MACHINE, kLayers, registryView, values);
  // Each program below a virtualized folder with all its flags; how it runs decides.
  const virtualstore::Elevation player = theirs ? ElevationOf(desktop.sid) : OwnElevation();
  std::vector<std::string> decided;
  for (const LayersValue& value : values) {
    if (!virtualstore::UnderVirtualizedFolder(value.program, view.roots)) continue;
    if (std::any_of(decided.begin(), decided.end(),
                    [&](const std::string& program) { return SameName(program, value.program); }))
      continue;
    decided.push_back(value.program);
    std::vector<std::string_view> flags;
    for (const LayersValue& other : values)
      if (SameName(other.program, value.program)) flags.push_back(other.flags);
    const auto level = virtualstore::RequestedLevelIn(ManifestOf(value.program));
    if (virtualstore::HowTheGameRuns(flags, level, player) != virtualstore::GameRuns::Virtualized)
      view.programsUsingOriginals.push_back(value.program);
  }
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
