#include "host/report_status.h"

#include "host/globals.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace host {

void OutputErrorText(DWORD code) noexcept {
  try {
    platform::Os().OutputDebugStringW(platform::SystemErrorText(code).c_str());
  } catch (...) {
    // Only memory can fail here, and a report must never fail its caller.
  }
}

void ReportStatus(DWORD state) noexcept {
  CurrentState = state;
  SERVICE_STATUS status = {};
  status.dwServiceType = kServiceType;
  status.dwCurrentState = state;
  status.dwControlsAccepted = kControlsAccepted;
  if (!platform::Os().SetServiceStatus(StatusHandle, &status))
    OutputErrorText(platform::Os().GetLastError());
}

}  // namespace host
