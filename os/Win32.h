// The Win32 side of the OS boundary, shared by every Windows source of the tree (the program,
// the end-to-end driver, the benchmarks): UTF-8 <-> UTF-16 at the call, the system's error
// text, and owners for handles and COM interfaces.
#pragma once

#ifndef _WIN32
#error "os/Win32.h is for Windows builds only"
#endif

// clang-format off
#include <windows.h>  // before the other system headers, which build on it
#include <unknwn.h>
// clang-format on

#include <string>
#include <string_view>
#include <utility>

#include "os/UniqueHandle.h"

namespace os::win32 {

// Lossless both ways for any UTF-16 (an unpaired surrogate travels as WTF-8).
std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's description of an error code (GetLastError or an HRESULT), without the final
// full stop and line break; "error N" when the system has none.
std::string SystemErrorText(DWORD code);

// A Win32 call failed: an exception whose message names the call and the system's reason.
[[noreturn]] void ThrowLastError(const char* call);
[[noreturn]] void ThrowHresult(const char* call, HRESULT hr);

// True when the program runs under Wine rather than on Windows. Wine exports wine_get_version
// from its ntdll; Windows never does. The one place that asks: where Wine breaks a promise that
// Windows keeps, the product and the tests branch on this.
bool RunningUnderWine();

// The function `name` exported by the system DLL `dll`, or nullptr when either is missing: for
// calls that must not be imported (a DLL in the import table is loaded before the program's first
// line runs; a function the system lacks keeps the program from loading). The DLL is taken from
// the system folder only, never from beside the program, and stays loaded.
FARPROC SystemProc(const wchar_t* dll, const char* name);

using UniqueFileHandle = UniqueHandle<HANDLE, &::CloseHandle, -1>;  // CreateFileW
using UniqueKernelHandle = UniqueHandle<HANDLE, &::CloseHandle>;    // processes, threads
using UniqueFindHandle = UniqueHandle<HANDLE, &::FindClose, -1>;
using UniqueGdiObject = UniqueHandle<HGDIOBJ, &::DeleteObject>;
using UniqueIcon = UniqueHandle<HICON, &::DestroyIcon>;
using UniqueRegistryKey = UniqueHandle<HKEY, &::RegCloseKey>;

// Holds one reference to a COM object and releases it when it goes.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { Reset(); }

  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // For calls that hand back a new reference; drops the one held before.
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  T* operator->() const { return p_; }
  T* Get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace os::win32
