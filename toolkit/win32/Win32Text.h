// Helpers shared by the pieces of the native backend: text conversion at the Win32 boundary, a
// small owner of COM interface pointers and the error raised when a window call fails.
#pragma once

#ifndef _WIN32
#error "toolkit/win32 is built for Windows only"
#endif

#include <windows.h>

#include <stdexcept>
#include <string>

namespace tk::win32 {

std::wstring Wide(const std::string& utf8);
std::string Narrow(const wchar_t* utf16);

// A Win32 call failed: the message names the call and the system's description of the cause.
[[noreturn]] void ThrowLastError(const char* call);
[[noreturn]] void ThrowHresult(const char* call, HRESULT hr);

// Holds one reference to a COM object and releases it when going out of scope.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { Reset(); }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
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

}  // namespace tk::win32
