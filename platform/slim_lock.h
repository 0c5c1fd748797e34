// A lock for data that two threads of the host share briefly, made of a slim reader/writer lock
// taken exclusively. It needs no thread library: the C++ runtime's std::mutex does not exist in
// the thread model the shipped executables are built with. Meets BasicLockable, so
// std::lock_guard takes it; not recursive; never fails; zero-initialised, so a global one is
// ready before any constructor runs.
#pragma once

#include <windows.h>

namespace platform {

class SlimLock {
 public:
  constexpr SlimLock() = default;
  SlimLock(const SlimLock&) = delete;
  SlimLock& operator=(const SlimLock&) = delete;

  void lock() noexcept { ::AcquireSRWLockExclusive(&lock_); }
  void unlock() noexcept { ::ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

}  // namespace platform
