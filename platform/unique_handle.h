// One owner for a Windows handle, closed through the platform layer when the owner goes.
// The traits say what "no handle" means for each kind, since Windows uses both 0 and
// INVALID_HANDLE_VALUE depending on the call that made the handle.
#pragma once

#include <windows.h>

#include <utility>

#include "platform/win_api.h"

namespace platform {

struct KernelHandleTraits {  // events, threads, processes: 0 is "none"
  static HANDLE Empty() { return nullptr; }
  static void Close(HANDLE handle) { Os().CloseHandle(handle); }
};

struct FileHandleTraits {  // files and pipes from CreateFileW/CreateNamedPipeW: INVALID_HANDLE_VALUE
  static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE handle) { Os().CloseHandle(handle); }
};

struct RegistryKeyTraits {
  static HKEY Empty() { return nullptr; }
  static void Close(HKEY key) { Os().RegCloseKey(key); }
};

template <typename Traits, typename Handle = HANDLE>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle) : handle_(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  Handle Get() const { return handle_; }
  explicit operator bool() const { return handle_ != Traits::Empty(); }
  Handle* Receive() {  // for calls that return the handle through an out parameter
    Reset();
    return &handle_;
  }
  Handle Release() { return std::exchange(handle_, Traits::Empty()); }
  void Reset(Handle handle = Traits::Empty()) {
    if (handle_ != Traits::Empty()) Traits::Close(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = Traits::Empty();
};

using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFileHandle = UniqueHandle<FileHandleTraits>;
using UniqueRegistryKey = UniqueHandle<RegistryKeyTraits, HKEY>;

}  // namespace platform
