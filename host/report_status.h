// Status reports to the Service Control Manager.
#pragma once

#include <windows.h>

#include "config/service_options.h"

namespace host {

// The fixed fields of every report: an own-process service with no exit code.
constexpr DWORD kServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
// Stop and shutdown are accepted in every state.
constexpr DWORD kControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;

// The controls the options make the service accept: with StopOnPreshutdown pre-shutdown too.
DWORD AcceptedControls(const config::ServiceOptions& Options) noexcept;

// Remembers the state in CurrentState (and the check point and wait hint beside it), then
// reports it with ControlsAccepted. Both figures stay 0 except in a stop that shows its
// progress and while a start gate runs. A refused report writes the system's text for the error to the debugger output and
// is not retried. Any thread; never throws.
void ReportStatus(DWORD state, DWORD check_point = 0, DWORD wait_hint = 0) noexcept;

// The last report again, check point and wait hint included: the answer to an interrogation.
void RepeatStatus() noexcept;

// Writes the system's text for an error code to the debugger output, nothing else.
void OutputErrorText(DWORD code) noexcept;

}  // namespace host
