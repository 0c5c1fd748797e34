#include "host/globals.h"

#include <mutex>  // std::lock_guard

#include "host/report_status.h"
#include "host/service_thread.h"
#include "platform/win_api.h"

namespace host {

std::wstring ServiceName = L"vexKeplow";
std::wstring ApplicationPath;
std::wstring ApplicationParams;
std::atomic<SERVICE_STATUS_HANDLE> StatusHandle{nullptr};
std::atomic<DWORD> CurrentState{0};
std::atomic<DWORD> CurrentCheckPoint{0};
std::atomic<DWORD> CurrentWaitHint{0};
std::atomic<DWORD> ControlsAccepted{kControlsAccepted};
std::atomic<DWORD> ProcessExitCode{0};
TServiceThreadRef ServiceThread;

void TServiceThreadRef::Set(TvexServiceThread* worker) {
  std::lock_guard lock(mutex_);
  worker_ = worker;
}

void TServiceThreadRef::Clear() { Set(nullptr); }

void TServiceThreadRef::PostControl(DWORD control) {
  std::lock_guard lock(mutex_);
  if (worker_ == nullptr) return;  // before the worker exists or during its teardown
  // A post refused (no queue yet, thread already gone) drops the control.
  platform::Os().PostThreadMessageW(worker_->ThreadID(), WM_SERVICE_CONTROL, control, 0);
}

void ReleaseGlobals() {
  std::wstring().swap(ServiceName);
  std::wstring().swap(ApplicationPath);
  std::wstring().swap(ApplicationParams);
}

}  // namespace host
