// Ctrl+C to the console of another process, as a user would type it there.
#pragma once

#include <windows.h>

namespace supervise {

// Leaves the caller's own console (a service host has none), attaches to the console of the
// process, makes the caller ignore Ctrl+C, raises CTRL_C_EVENT for every process on that
// console, and leaves it again. True when the event was raised. False, with nothing sent, when
// the process has no console of its own to attach to (a GUI program, an ended process, or one
// that shares the caller's console) or when the caller cannot be made to ignore the event.
// The event reaches the caller asynchronously, so a handler that takes it stays in place
// afterwards; the ignore attribute itself is put back, since every program that the caller
// starts later would inherit it and never see a Ctrl+C of its own.
bool SendCtrlC(DWORD ProcessId);

}  // namespace supervise
