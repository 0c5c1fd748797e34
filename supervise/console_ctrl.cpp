#include "supervise/console_ctrl.h"

#include "platform/win_api.h"

namespace supervise {

namespace {

// Takes the place of the ignore attribute once the console is left: a Ctrl+C still on its way
// to the caller is handled here and ends nothing. A handler, unlike the attribute, is not
// inherited, so the programs that the caller starts later keep their own Ctrl+C.
BOOL WINAPI SwallowCtrlC(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }

}  // namespace

bool SendCtrlC(DWORD ProcessId) {
  auto& os = platform::Os();
  if (ProcessId == 0) return false;
  // One console per process: the caller's own (if any) must go before another can be joined.
  os.FreeConsole();
  if (!os.AttachConsole(ProcessId)) return false;
  // The event goes to every process on the console, the caller included while it is attached.
  bool sent = false;
  const bool ignoring = os.SetConsoleCtrlHandler(nullptr, TRUE) != FALSE;
  if (ignoring) sent = os.GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
  // Leaving the console empties the caller's handler list, not the attribute. The handler goes
  // in before the attribute comes off, so that at no moment would the event end the caller;
  // without the handler the attribute stays.
  os.FreeConsole();
  if (ignoring && os.SetConsoleCtrlHandler(&SwallowCtrlC, TRUE))
    os.SetConsoleCtrlHandler(nullptr, FALSE);
  return sent;
}

}  // namespace supervise
