#include "supervise/console_ctrl.h"

#include "platform/win_api.h"

namespace supervise {

bool SendCtrlC(DWORD ProcessId) {
  auto& os = platform::Os();
  if (ProcessId == 0) return false;
  // One console per process: the caller's own (if any) must go before another can be joined.
  os.FreeConsole();
  if (!os.AttachConsole(ProcessId)) return false;
  // The event goes to every process on the console, the caller included while it is attached.
  bool sent = false;
  if (os.SetConsoleCtrlHandler(nullptr, TRUE))
    sent = os.GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
  os.FreeConsole();
  return sent;
}

}  // namespace supervise
