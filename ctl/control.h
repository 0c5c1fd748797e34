// Stopping a service and waiting for it, shared by stop, restart and remove.
#pragma once

#include <windows.h>

#include <string>

namespace ctl {

// Asks the service to stop and waits up to WaitSeconds for STOPPED or the host's end. A service
// that is not running counts as stopped. Fails with 1053 when the bound passes.
void StopAndWait(SC_HANDLE service, const std::wstring& name, DWORD wait_seconds);

}  // namespace ctl
