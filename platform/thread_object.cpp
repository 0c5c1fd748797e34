/*
 * Runs an object's Execute on its own system thread and joins that thread before the object goes.
 * Start hands the object to ThreadProc, which stores an escaping exception instead of letting it
 * end the process. StopAndWait clears the handle, so the base destructor returns early after a
 * derived one has called it.
 */
#include "platform/thread_object.h"

#include "platform/os_error.h"
#include "platform/win_api.h"

namespace platform {

TThread::~TThread() { StopAndWait(); }

void TThread::Start() {
  // The object is complete here, so the thread may run at once: no suspended start needed.
  HANDLE handle = Os().CreateThread(nullptr, 0, &ThreadProc, this, 0, &thread_id_);
  if (handle == nullptr) throw EThreadCreation("Thread creation error");
  handle_.Reset(handle);
}

DWORD WINAPI TThread::ThreadProc(void* self) {
  auto& thread = *static_cast<TThread*>(self);
  if (!thread.Terminated()) {
    try {
      thread.Execute();
    } catch (...) {
      thread.fatal_exception_ = std::current_exception();
    }
  }
  return thread.ReturnValue;
}

void TThread::Terminate() {
  // The flag goes up before the hook runs, so a body woken by the hook already sees Terminated as
  // true.
  terminated_.store(true);
  TerminatedSet();
}

DWORD TThread::WaitFor() {
  if (Os().WaitForSingleObject(handle_.Get(), INFINITE) == WAIT_FAILED) ThrowLastError();
  DWORD code = 0;
  if (!Os().GetExitCodeThread(handle_.Get(), &code)) ThrowLastError();
  return code;
}

void TThread::StopAndWait() {
  if (!handle_) return;  // never started
  if (Os().WaitForSingleObject(handle_.Get(), 0) != WAIT_OBJECT_0) {
    Terminate();
    Os().WaitForSingleObject(handle_.Get(), INFINITE);
  }
  handle_.Reset();
}

}  // namespace platform
