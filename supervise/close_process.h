// Closing a program politely through its top-level windows, then by force.
#pragma once

#include <windows.h>

namespace supervise {

// Posts WM_CLOSE and SC_CLOSE to every top-level window of the process, waits up to Timeout,
// posts WM_QUIT to the same windows, waits up to Timeout again, then (with Force) terminates
// the process with exit code 0. True when the process had ended, ended in a wait, or its
// termination was started. Never closes hProcess. Throws only when the window list cannot grow
// (before anything is posted).
bool CloseProcess(HANDLE hProcess, DWORD Timeout, bool Force);

}  // namespace supervise
