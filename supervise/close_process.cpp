#include "supervise/close_process.h"

#include <ranges>

#include "platform/win_api.h"
#include "supervise/process_windows.h"

namespace supervise {

namespace {

bool EndsWithin(HANDLE hProcess, DWORD milliseconds) {
  // A time-out and a failed wait alike leave the process counted as running.
  return platform::Os().WaitForSingleObject(hProcess, milliseconds) == WAIT_OBJECT_0;
}

// Messages are posted, never sent: a program that does not read its queue cannot hold up the
// caller. A window gone since the collection only makes its post fail, which changes nothing.
void PostCloseRequests(const TWindowList& windows) {
  for (HWND window : windows) {
    platform::Os().PostMessageW(window, WM_CLOSE, 0, 0);
    platform::Os().PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  }
}

// Last to first, on the list of the close pass: a thread that owns several of the windows gets
// one WM_QUIT for each.
void PostQuitRequests(const TWindowList& windows) {
  for (HWND window : windows | std::views::reverse)
    platform::Os().PostMessageW(window, WM_QUIT, 0, 0);
}

// The polite part: true when the process ended in one of the waits.
bool AskToEnd(HANDLE hProcess, DWORD Timeout) {
  TProcessWindows windows;
  windows.hProcess = hProcess;
  windows.idProcess = platform::Os().GetProcessId(hProcess);  // 0 on failure: no window matches
  if (!CollectProcessWindows(windows)) return false;          // nothing posted, no wait
  PostCloseRequests(windows.lpWindows);
  if (EndsWithin(hProcess, Timeout)) return true;
  PostQuitRequests(windows.lpWindows);
  return EndsWithin(hProcess, Timeout);
}

}  // namespace

bool CloseProcess(HANDLE hProcess, DWORD Timeout, bool Force) {
  if (EndsWithin(hProcess, 0)) return true;  // already ended: nothing to ask, nothing to force
  if (AskToEnd(hProcess, Timeout)) return true;
  // Termination only starts here; the process may still be ending when this returns.
  return Force && platform::Os().TerminateProcess(hProcess, 0) != FALSE;
}

}  // namespace supervise
