/*
 * Fills each status report from the host's globals and sends it through platform::Os(), which
 * tests can replace. RepeatStatus passes the remembered values back through ReportStatus, so a
 * repeat takes the same path as a first report.
 */
#include "host/report_status.h"

#include "host/globals.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace host {

DWORD AcceptedControls(const config::ServiceOptions& Options) noexcept {
  return kControlsAccepted | (Options.StopOnPreshutdown ? SERVICE_ACCEPT_PRESHUTDOWN : 0);
}

void OutputErrorText(DWORD code) noexcept {
  try {
    platform::Os().OutputDebugStringW(platform::SystemErrorText(code).c_str());
  } catch (...) {
    // Only memory can fail here, and a report must never fail its caller.
  }
}

void ReportStatus(DWORD state, DWORD check_point, DWORD wait_hint) noexcept {
  // Stored before the call, so that even a refused report leaves the new state for RepeatStatus to
  // send.
  CurrentState = state;
  CurrentCheckPoint = check_point;
  CurrentWaitHint = wait_hint;
  SERVICE_STATUS status = {};
  status.dwServiceType = kServiceType;
  status.dwCurrentState = state;
  status.dwControlsAccepted = ControlsAccepted;
  status.dwCheckPoint = check_point;
  status.dwWaitHint = wait_hint;
  if (!platform::Os().SetServiceStatus(StatusHandle, &status))
    OutputErrorText(platform::Os().GetLastError());
}

void RepeatStatus() noexcept { ReportStatus(CurrentState, CurrentCheckPoint, CurrentWaitHint); }

}  // namespace host
