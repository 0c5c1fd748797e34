#include "host/service_thread.h"

#include <utility>

#include "host/exit_policy.h"
#include "host/globals.h"
#include "host/report_status.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace host {

TvexServiceThread::TvexServiceThread(CreateKey) {}

void TvexServiceThread::Execute() {
  try {
    // Makes the system create this thread's message queue: controls are accepted from here on.
    MSG message;
    platform::Os().PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    ReportStatus(SERVICE_START_PENDING);
    try {
      StartApplication();
    } catch (...) {
      ReportStartFailure(std::current_exception());
      throw;
    }
    if (FStoppedAtGate) {  // stopped before the program started: nothing runs to watch
      ProcessRequests(false);
      return;
    }
    try {
      ReportStatus(SERVICE_RUNNING);
      if (FPostStart) FPostStart->Go();
      if (THealthWatch::Wanted(FOptions)) {
        WatchRequests();
      } else {
        ProcessRequests(true);
      }
    } catch (...) {
      ProcessRequests(false);  // what is queued is still taken before the host ends
      throw;
    }
    ProcessRequests(false);
  } catch (...) {
    ExitOnException(std::current_exception());
  }
}

void TvexServiceThread::ProcessRequests(bool WaitForMessage) {
  using platform::Os;
  for (;;) {
    if (WaitForMessage && Terminated()) return;
    MSG message;
    if (WaitForMessage) {
      const BOOL result = Os().GetMessageW(&message, nullptr, 0, 0);
      if (result == 0) return;  // WM_QUIT
      // A queue that cannot be read cannot take controls any more: end the host with the
      // system's error rather than spin or stop unnoticed.
      if (result == -1) platform::ThrowLastError();
    } else if (!Os().PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      return;  // queue empty
    }
    TakeMessage(message);
  }
}

void TvexServiceThread::TakeMessage(const MSG& message) {
  if (message.hwnd == nullptr && message.message == WM_SERVICE_CONTROL)
    HandleControl(static_cast<DWORD>(message.wParam));
  else if (message.hwnd == nullptr && message.message == WM_PROGRAM_ENDED &&
           static_cast<DWORD>(message.lParam >> 1) == FGeneration)  // not an earlier program's
    TakeProgramEnd(static_cast<DWORD>(message.wParam), (message.lParam & 1) != 0);
  else
    platform::Os().DispatchMessageW(&message);
}

bool TvexServiceThread::TakeQueuedMessages() {
  MSG message;
  while (!Terminated() && platform::Os().PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) return false;
    TakeMessage(message);
  }
  return true;
}

void TvexServiceThread::WatchRequests() {
  using platform::Os;
  // The running report is the watch's time zero.
  FWatch = std::make_unique<THealthWatch>(FOptions, FProcessHandle, FJob.Get(), FCheckBase,
                                          Os().GetTickCount64(), FBoard.get());
  for (;;) {
    if (!TakeQueuedMessages() || Terminated()) return;
    HANDLE check = FWatch->WaitHandle();
    // MWMO_INPUTAVAILABLE: a message that arrived before the wait wakes it too.
    const DWORD woke = Os().MsgWaitForMultipleObjectsEx(
        check != nullptr ? 1 : 0, &check, FWatch->WaitMilliseconds(Os().GetTickCount64()),
        QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woke == WAIT_FAILED) platform::ThrowLastError();
    if (const auto recycle = FWatch->Advance(Os().GetTickCount64())) RecycleProgram(*recycle);
    if (!FWatch) return;  // a restart ended by WM_QUIT: no program to watch
  }
}

void TvexServiceThread::RecycleProgram(const Recycle& recycle) {
  if (FOptions.EventLog) ReportRecycle(recycle);
  // The program as the failure found it, before any step of its end changes it.
  if (!FOptions.DumpFolder.empty()) {
    DumpProgram(recycle.ExitCode == kMemoryRecycleExitCode ? DumpReason::Memory
                                                           : DumpReason::Health);
    // A stop that came during the dump is the service's stop from here on: the program is
    // closed as a stop closes it (without a second dump), not started again, and the service
    // reports stopped rather than failing into the SCM's recovery, which would start it again.
    if (StopCameDuringRecycle()) return;
  }
  if (FRestart) {
    if (const std::optional<DWORD> delay = FRestart->Ended()) {
      const ULONGLONG ran = FRestart->LastRunMilliseconds();
      if (EndGeneration(true)) {
        // One that came while the program was being ended stops the service now, in place of
        // the restart.
        if (StopCameDuringRecycle()) return;
        RestartAfter(*delay, recycle.ExitCode, ran);
        return;
      }
    }
  }
  Terminate();  // the program's end is now the stop's, not its own
  StopApplication();
  // A stop that came while the program was being ended is the administrator's: the service
  // reports stopped, and the SCM's recovery does not start again what was just stopped.
  if (StopCameWhileEnding()) return;
  // Ends the host as any failure does, without a stopped report, so that the SCM's recovery
  // restarts the service.
  throw platform::EOSError(recycle.ExitCode);
}

void TvexServiceThread::HandleControl(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_PRESHUTDOWN:
      if (!FOptions.StopOnPreshutdown) break;  // not accepted: like any other such control
      [[fallthrough]];
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // A stop that shows its progress runs once: a stop or shutdown that arrives during it
      // (taken from the queue once it is done) would only restart the check points.
      if (Terminated() && FOptions.StopValuesSet) break;
      Terminate();
      StopApplication();
      break;
    case SERVICE_CONTROL_INTERROGATE:
      RepeatStatus();
      break;
    default:
      break;  // pause, continue and the rest are not accepted
  }
}

void TvexServiceThread::ReleaseMonitor() {
  // Out of the field first, then destroyed: destruction stops and joins the monitor's thread.
  std::unique_ptr<supervise::TProcessMonitor> monitor = std::move(FProcessMonitor);
  monitor.reset();
}

}  // namespace host
