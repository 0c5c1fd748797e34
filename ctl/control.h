// Stopping a service and waiting for it, shared by stop, restart and remove.
#pragma once

#include <windows.h>

#include <string>

#include "ctl/command.h"

namespace ctl {

// Asks the service to stop and waits for STOPPED or the host's end: up to --wait when the
// command gives it, else up to the service's worst-case stop plus a margin. A service that is not
// running counts as stopped. Fails with 1053 when the bound passes.
void StopAndWait(SC_HANDLE service, const Command& command);

}  // namespace ctl
