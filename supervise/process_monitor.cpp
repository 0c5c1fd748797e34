#include "supervise/process_monitor.h"

#include <utility>

#include "platform/os_error.h"
#include "platform/win_api.h"

namespace supervise {

namespace {

// Manual reset and never reset again: once a stop is asked for, every later wait sees it.
HANDLE CreateWakeUpEvent() {
  HANDLE event = platform::Os().CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) platform::ThrowLastError();  // without it the monitor could not stop
  return event;
}

}  // namespace

TProcessMonitor::TProcessMonitor(CreateKey, HANDLE hProcess, TTerminateEvent OnTerminate)
    : FTermEvent(CreateWakeUpEvent()), FProcess(hProcess), FOnTerminate(std::move(OnTerminate)) {}

TProcessMonitor::~TProcessMonitor() {
  // The thread waits on the event, so it must have ended before FTermEvent closes it.
  StopAndWait();
}

void TProcessMonitor::TerminatedSet() {
  platform::Os().SetEvent(FTermEvent.Get());  // nothing to do if it fails
  TThread::TerminatedSet();
}

void TProcessMonitor::Execute() {
  // The event comes first: when both are signalled the wait reports the lowest index, so a
  // stop always wins over a process end that nobody needs to hear about any more.
  const HANDLE handles[2] = {FTermEvent.Get(), FProcess};
  const DWORD result = platform::Os().WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  if (result == WAIT_OBJECT_0) return;
  if (result == WAIT_OBJECT_0 + 1 && FOnTerminate) FOnTerminate(*this);
  // The process stays signalled, so waiting on it again would return at once for ever: after
  // the one report (or with nobody to report to, or when the wait itself failed) only the stop
  // is left to wait for. If even that wait fails, the body ends rather than spin.
  platform::Os().WaitForSingleObject(FTermEvent.Get(), INFINITE);
}

}  // namespace supervise
