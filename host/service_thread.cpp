#include "host/service_thread.h"

#include <utility>

#include "host/exit_policy.h"
#include "host/globals.h"
#include "host/report_status.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace host {

TvexServiceThread::TvexServiceThread(CreateKey) {}

void TvexServiceThread::Execute() {
  try {
    // Makes the system create this thread's message queue: controls are accepted from here on.
    MSG message;
    platform::Os().PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    ReportStatus(SERVICE_START_PENDING);
    try {
      StartApplication();
    } catch (...) {
      ReportStartFailure(std::current_exception());
      throw;
    }
    try {
      ReportStatus(SERVICE_RUNNING);
      ProcessRequests(true);
    } catch (...) {
      ProcessRequests(false);  // what is queued is still taken before the host ends
      throw;
    }
    ProcessRequests(false);
  } catch (...) {
    ExitOnException(std::current_exception());
  }
}

void TvexServiceThread::ProcessRequests(bool WaitForMessage) {
  using platform::Os;
  for (;;) {
    if (WaitForMessage && Terminated()) return;
    MSG message;
    if (WaitForMessage) {
      const BOOL result = Os().GetMessageW(&message, nullptr, 0, 0);
      if (result == 0) return;  // WM_QUIT
      // A queue that cannot be read cannot take controls any more: end the host with the
      // system's error rather than spin or stop unnoticed.
      if (result == -1) platform::ThrowLastError();
    } else if (!Os().PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      return;  // queue empty
    }
    if (message.hwnd == nullptr && message.message == WM_SERVICE_CONTROL)
      HandleControl(static_cast<DWORD>(message.wParam));
    else
      Os().DispatchMessageW(&message);
  }
}

void TvexServiceThread::HandleControl(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_PRESHUTDOWN:
      if (!FOptions.StopOnPreshutdown) break;  // not accepted: like any other such control
      [[fallthrough]];
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // A stop that shows its progress runs once: a stop or shutdown that arrives during it
      // (taken from the queue once it is done) would only restart the check points.
      if (Terminated() && FOptions.StopValuesSet) break;
      Terminate();
      StopApplication();
      break;
    case SERVICE_CONTROL_INTERROGATE:
      RepeatStatus();
      break;
    default:
      break;  // pause, continue and the rest are not accepted
  }
}

void TvexServiceThread::ReleaseMonitor() {
  // Out of the field first, then destroyed: destruction stops and joins the monitor's thread.
  std::unique_ptr<supervise::TProcessMonitor> monitor = std::move(FProcessMonitor);
  monitor.reset();
}

}  // namespace host
