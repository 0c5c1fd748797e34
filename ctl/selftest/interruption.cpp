#include "ctl/selftest/interruption.h"

#include <windows.h>


#include "platform/win_api.h"

namespace ctl::selftest {

namespace {

volatile LONG interrupted = 0;
volatile LONG closing = 0;
volatile LONG removal_done = 0;
// Set once the guard ends; a closing console's handler waits for it. Null while no self-test runs.
HANDLE guard_done = nullptr;
// Held while a removal runs, on either thread, and while the close removal is set or read.
// (The tool's threads are Win32's own: std::mutex is not available.)
SRWLOCK removal_lock = SRWLOCK_INIT;
class Locked {
 public:
  Locked() { ::AcquireSRWLockExclusive(&removal_lock); }
  ~Locked() { ::ReleaseSRWLockExclusive(&removal_lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};
std::function<void()> close_removal;

BOOL WINAPI OnConsoleEvent(DWORD event) { return HandleConsoleEvent(event); }

}  // namespace

InterruptionGuard::InterruptionGuard() {
  ::InterlockedExchange(&interrupted, 0);
  ::InterlockedExchange(&closing, 0);
  ::InterlockedExchange(&removal_done, 0);
  guard_done = platform::Os().CreateEventW(nullptr, TRUE, FALSE, nullptr);
  platform::Os().SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptionGuard::~InterruptionGuard() {
  if (guard_done != nullptr) platform::Os().SetEvent(guard_done);
  // The handle stays open: a handler that woke may still be returning through it, and the
  // process ends soon after.
  platform::Os().SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  {
    const Locked lock;
    close_removal = nullptr;
  }
  ::InterlockedExchange(&interrupted, 0);
  ::InterlockedExchange(&closing, 0);
}

bool WasInterrupted() { return ::InterlockedCompareExchange(&interrupted, 0, 0) != 0; }
bool ConsoleClosing() { return ::InterlockedCompareExchange(&closing, 0, 0) != 0; }
bool RemovalDone() { return ::InterlockedCompareExchange(&removal_done, 0, 0) != 0; }

void ThrowIfInterrupted() {
  if (WasInterrupted()) throw Interrupted();
}

void SetCloseRemoval(std::function<void()> removal) {
  const Locked lock;
  close_removal = std::move(removal);
  ::InterlockedExchange(&removal_done, 0);
}

void RunRemoval(const std::function<void()>& removal) {
  const Locked lock;
  if (RemovalDone()) return;
  removal();
  ::InterlockedExchange(&removal_done, 1);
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
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The process ends when this returns, or a few seconds after the event whatever happens.
  ::InterlockedExchange(&closing, 1);
  if (guard_done != nullptr &&
      platform::Os().WaitForSingleObject(guard_done, kCloseGraceMilliseconds) == WAIT_OBJECT_0)
    return TRUE;
  std::function<void()> removal;
  {
    const Locked lock;
    removal = close_removal;
  }
  if (removal) RunRemoval(removal);
  return TRUE;
}

}  // namespace ctl::selftest
