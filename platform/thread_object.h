// A system thread owned by an object, the base of the host's worker and monitor.
//
// The thread is started by TThread::Create once the whole object, derived part included, is
// built, so a body never sees a half-made object and there is no separate start call.
// Terminate only asks: it sets Terminated and calls the TerminatedSet hook; the body decides
// when to leave. An error escaping the body is kept with the object, and the thread ends
// with ReturnValue as its exit code.
#pragma once

#include <windows.h>

#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/unique_handle.h"

namespace platform {

// The system refused to create a thread. Deliberately not an EOSError: the host treats it
// as a failure without a Windows error code.
class EThreadCreation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TThread {
 protected:
  // Only TThread::Create can make one, so every thread object is started the same way.
  struct CreateKey {
    explicit CreateKey() = default;
  };

 public:
  // Builds a T (whose constructor takes a CreateKey first), then lets its thread run.
  // If the thread cannot be created, the object is destroyed again and EThreadCreation
  // leaves; its destructor sees a thread object that never started.
  template <typename T, typename... Args>
  static std::unique_ptr<T> Create(Args&&... args) {
    auto thread = std::make_unique<T>(CreateKey{}, std::forward<Args>(args)...);
    thread->Start();
    return thread;
  }

  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Sets Terminated, then calls TerminatedSet. Any thread, any number of times.
  void Terminate();
  bool Terminated() const { return terminated_.load(); }

  // Blocks without a time limit until the thread has ended; returns its exit code.
  // Never call it on the object's own thread.
  DWORD WaitFor();

  DWORD ThreadID() const { return thread_id_; }

  // The error that escaped the body, if any; read it after the thread has ended.
  std::exception_ptr FatalException() const { return fatal_exception_; }

 protected:
  TThread() = default;

  // Derived destructors call this before they tear down what their body uses: if the
  // thread was started and has not finished, Terminate, then wait for its end.
  void StopAndWait();

  virtual void TerminatedSet() {}
  virtual void Execute() = 0;

  // The thread's exit code; only the thread itself writes it.
  DWORD ReturnValue = 0;

 private:
  void Start();
  static DWORD WINAPI ThreadProc(void* self);

  UniqueKernelHandle handle_;
  DWORD thread_id_ = 0;
  std::atomic<bool> terminated_{false};
  std::exception_ptr fatal_exception_;
};

}  // namespace platform
