// The process-wide state that the host's threads share. Each is written and read at fixed
// points of a service run; the ones that cross threads are atomic or guarded so that no read
// races a write.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/slim_lock.h"

namespace host {

class TvexServiceThread;

// Written by ServiceMain before the worker exists; read by the worker afterwards.
extern std::wstring ServiceName;  // "vexKeplow" until the SCM names the service
extern std::wstring ApplicationPath;
extern std::wstring ApplicationParams;

extern std::atomic<SERVICE_STATUS_HANDLE> StatusHandle;
extern std::atomic<DWORD> CurrentState;     // the last state reported
extern std::atomic<DWORD> CurrentCheckPoint;  // and its check point
extern std::atomic<DWORD> CurrentWaitHint;    // and its wait hint
// The controls every report accepts: kControlsAccepted until the worker has read the options.
extern std::atomic<DWORD> ControlsAccepted;
extern std::atomic<DWORD> ProcessExitCode;  // the host's exit code at a normal end

// The running worker as the control handler sees it. Posting a control and clearing the
// reference take the same lock, so a control never reaches a worker that is being destroyed,
// nor a thread id that Windows has handed to another thread since.
class TServiceThreadRef {
 public:
  void Set(TvexServiceThread* worker);
  void Clear();
  // Posts WM_SERVICE_CONTROL to the worker's thread; nothing when there is no worker.
  void PostControl(DWORD control);

 private:
  platform::SlimLock mutex_;
  TvexServiceThread* worker_ = nullptr;
};

extern TServiceThreadRef ServiceThread;

// Frees the global strings at the normal program end.
void ReleaseGlobals();

}  // namespace host
