// Stopping a service and waiting for it, shared by stop, restart and remove.
#pragma once

#include <windows.h>

#include <string>

#include "ctl/cli/command.h"

namespace ctl {

// How long start and restart go on watching a service that reports running. RUNNING means only
// that the program was started: a program that cannot run (a library or a file missing, a port
// in use, a token it refuses, a configuration it rejects) ends within a second or so, and the
// host with it.
inline constexpr DWORD kStartSettleMilliseconds = 3000;

// Asks the service to stop and waits for STOPPED or the host's end: up to --wait when the
// command gives it, else up to the service's worst-case stop plus a margin. A service that is not
// running counts as stopped. Fails with 1053 when the bound passes.
void StopAndWait(SC_HANDLE service, const Command& command);

// Starts the service and waits up to wait_seconds for RUNNING, then watches it settle, as start
// does; fails with the host's or the SCM's code and what it means.
void StartAndWatch(SC_HANDLE service, const std::wstring& name, DWORD wait_seconds);

}  // namespace ctl
