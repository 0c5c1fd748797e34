// Status reports to the Service Control Manager.
#pragma once

#include <windows.h>

namespace host {

// The fixed fields of every report: an own-process service that accepts stop and shutdown
// in every state, with no exit code, check point or wait hint.
constexpr DWORD kServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
constexpr DWORD kControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;

// Remembers the state in CurrentState, then reports it. A refused report writes the system's
// text for the error to the debugger output and is not retried. Any thread; never throws.
void ReportStatus(DWORD state) noexcept;

// Writes the system's text for an error code to the debugger output, nothing else.
void OutputErrorText(DWORD code) noexcept;

}  // namespace host
