#include "ctl/selftest/interruption.h"

#include <windows.h>

#include "platform/win_api.h"

namespace ctl::selftest {

namespace {

volatile LONG interrupted = 0;
// Set once the removal is done; the handler waits for it. Null while no self-test runs.
HANDLE removal_done = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) { return HandleConsoleEvent(event); }

}  // namespace

InterruptionGuard::InterruptionGuard() {
  ::InterlockedExchange(&interrupted, 0);
  removal_done = platform::Os().CreateEventW(nullptr, TRUE, FALSE, nullptr);
  platform::Os().SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptionGuard::~InterruptionGuard() {
  if (removal_done != nullptr) platform::Os().SetEvent(removal_done);
  // The handle stays open: a handler that woke may still be returning through it, and the
  // process ends soon after.
  platform::Os().SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  ::InterlockedExchange(&interrupted, 0);
}

bool WasInterrupted() { return ::InterlockedCompareExchange(&interrupted, 0, 0) != 0; }

void ThrowIfInterrupted() {
  if (WasInterrupted()) throw Interrupted();
}

int HandleConsoleEvent(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  ::InterlockedExchange(&interrupted, 1);
  // The process ends when a close, logoff or shutdown handler returns: wait for the removal.
  // Ctrl+C and Ctrl+Break return at once; the self-test then removes everything and ends.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && removal_done != nullptr)
    platform::Os().WaitForSingleObject(removal_done, INFINITE);
  return TRUE;
}

}  // namespace ctl::selftest
