// Ownership of one operating-system handle: a file descriptor, a Win32 HANDLE, a GDI object.
// The close function and the invalid value are template parameters, so a new kind of handle is
// one line (`using UniqueFd = UniqueHandle<int, &::close, -1>;`).
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

namespace os {

template <class T, auto Close, std::intptr_t InvalidValue = 0>
class UniqueHandle {
 public:
  static T Invalid() {
    if constexpr (std::is_pointer_v<T>)
      return reinterpret_cast<T>(InvalidValue);
    else
      return static_cast<T>(InvalidValue);
  }

  UniqueHandle() = default;
  explicit UniqueHandle(T value) : value_(value) {}
  UniqueHandle(UniqueHandle&& other) noexcept : value_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  T Get() const { return value_; }
  bool Valid() const { return value_ != Invalid(); }
  explicit operator bool() const { return Valid(); }
  // Hands the handle over; the caller closes it (and checks that close where it matters).
  T Release() { return std::exchange(value_, Invalid()); }
  // Closes the handle held, if any. The result of the close is not looked at: this is the path
  // of errors and of handles that were only read, where a close that fails loses nothing.
  void Reset(T value = Invalid()) {
    if (const T old = std::exchange(value_, value); old != Invalid()) Close(old);
  }

 private:
  T value_ = Invalid();
};

}  // namespace os
