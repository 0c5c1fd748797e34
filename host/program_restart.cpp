// The program's own end when ProgramRestart or SuccessExitCodes is set: handed from the
// monitor's thread to the worker, which stops the service cleanly after a success code, or ends
// the program's generation and starts the next one after the restart delay, taking controls
// all the while. Without either value none of this runs.
#include <optional>

#include "host/exit_policy.h"
#include "host/globals.h"
#include "host/service_thread.h"
#include "config/exit_code_list.h"
#include "launch/stop_budget.h"
#include "platform/os_error.h"
#include "platform/win_api.h"
#include "supervise/process_tree.h"

namespace host {

namespace {

FILETIME Later(FILETIME time, DWORD milliseconds) {
  ULARGE_INTEGER ticks{{time.dwLowDateTime, time.dwHighDateTime}};
  ticks.QuadPart += ULONGLONG{milliseconds} * 10000;  // 100 ns units
  return {ticks.LowPart, ticks.HighPart};
}

}  // namespace

bool TvexServiceThread::HandOverOwnEnd(DWORD code, bool code_read) {
  const bool finished = code_read && config::IsListedCode(FOptions.SuccessExitCodes, code);
  if (!finished && !FOptions.ProgramRestart) return false;
  const LPARAM tag = (static_cast<LPARAM>(FGeneration) << 1) | (code_read ? 1 : 0);
  return platform::Os().PostThreadMessageW(ThreadID(), WM_PROGRAM_ENDED, code, tag) != FALSE;
}

void TvexServiceThread::TakeProgramEnd(DWORD code, bool code_read) {
  if (Terminated() || FProcessHandle == nullptr) return;  // a stop took over
  ReleaseMonitor();  // its thread has left: it handed this end over as its last act
  if (code_read && config::IsListedCode(FOptions.SuccessExitCodes, code)) {
    if (FOptions.EventLog) ReportFinished(code);
    EndGeneration(false);
    // A stop like the SCM's own: stopped is reported with exit code 0, so no recovery applies.
    Terminate();
    StopApplication();
    return;
  }
  const std::optional<DWORD> delay = FRestart ? FRestart->Ended() : std::nullopt;
  if (!delay) EndWithProgram(code, code_read);  // given up: as without ProgramRestart
  const ULONGLONG ran = FRestart->LastRunMilliseconds();
  if (!EndGeneration(false)) EndWithProgram(code, code_read);  // the old tree is still there
  RestartAfter(*delay, code_read ? std::optional<DWORD>(code) : std::nullopt, ran);
}

bool TvexServiceThread::EndGeneration(bool force) {
  using platform::Os;
  if (FWatch) FWatch->EndCheck();
  FWatch.reset();
  ReleaseMonitor();
  if (force && FProcessHandle != nullptr && !EndRecycledProgram()) return false;
  if (FJob) {
    // What the program left in its job goes before the next program starts: two generations
    // never run at once.
    Os().TerminateJobObject(FJob.Get(), 0);
    // A tree that outlives its end (a process stuck in the system), or a job that cannot be
    // read, leaves the service to end as without ProgramRestart.
    if (!supervise::WaitForEmptyJob(FJob.Get(), launch::kTreeEndTimeout)) return false;
    FJob.Reset();
  }
  if (FOutput) {
    FOutput->Drain(launch::kOutputDrainTimeout);  // its last lines, before the next one's
    FOutput.reset();
  }
  if (FProcessHandle != nullptr) {
    Os().CloseHandle(FProcessHandle);  // ended: no later close needs it
    FProcessHandle = nullptr;
  }
  // The ended program's post-start command goes, and its post-stop command runs, before what
  // follows: the next program's start or the service's stop.
  EndPostStart();
  FPostStart.reset();
  RunPostStop();
  FPostStopRan = false;  // the next program's end runs it again (the monitor is gone)
  return true;
}

bool TvexServiceThread::EndRecycledProgram() {
  using platform::Os;
  // As a stop ends it, the program's own stop command first, without the stop's reports: the
  // service stays running. Termination only begins the end, so the next program waits until
  // this one is gone; one that is not gone in time leaves the service to end as without
  // ProgramRestart.
  supervise::StopSteps steps = StopSequence(FOptions.StopTimeout);
  supervise::StopOutcome outcome;
  if (FOptions.EventLog) steps.Outcome = &outcome;
  const ULONGLONG began = FOptions.EventLog ? Os().GetTickCount64() : 0;
  std::optional<StopCommandResult> command;
  if (!FOptions.StopCommand.empty()) command = RunStopCommandNow();
  const bool ended =
      supervise::StopProgram(FProcessHandle, steps) &&
      Os().WaitForSingleObject(FProcessHandle, launch::kTreeEndTimeout) == WAIT_OBJECT_0;
  const ULONGLONG took = FOptions.EventLog ? Os().GetTickCount64() - began : 0;
  if (outcome.Forced) ReportForcedStop(outcome, took, command);
  else if (command && FOptions.EventLog) ReportStopStep(outcome, *command, took);
  return ended;
}

bool TvexServiceThread::StopCameDuringRecycle() {
  using platform::Os;
  MSG message;
  // Only the controls: a program's end handed over meanwhile stays queued for later.
  while (!Terminated() && Os().PeekMessageW(&message, nullptr, WM_SERVICE_CONTROL,
                                            WM_SERVICE_CONTROL, PM_REMOVE)) {
    if (message.message == WM_QUIT) {  // returned whatever the filter: left for the waits
      Os().PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    TakeMessage(message);  // a stop among them stops the service here, with its reports
  }
  return Terminated();
}

bool TvexServiceThread::StopCameWhileEnding() {
  using platform::Os;
  MSG message;
  bool stop = false;
  while (Os().PeekMessageW(&message, nullptr, WM_SERVICE_CONTROL, WM_SERVICE_CONTROL,
                           PM_REMOVE)) {
    if (message.message == WM_QUIT) {  // returned whatever the filter: left for the worker
      Os().PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    const auto control = static_cast<DWORD>(message.wParam);
    stop |= control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN ||
            (control == SERVICE_CONTROL_PRESHUTDOWN && FOptions.StopOnPreshutdown);
    TakeMessage(message);
  }
  return stop;
}

void TvexServiceThread::RestartAfter(DWORD delay, std::optional<DWORD> code, ULONGLONG ran) {
  using platform::Os;
  if (FOptions.EventLog) ReportRestart(code, ran, delay);
  if (FBoard) {
    FILETIME now;
    Os().GetSystemTimeAsFileTime(&now);
    FBoard->PublishEnd(FRestart->Restarts(), code, now, Later(now, delay));
  }
  if (!WaitTakingControls(delay)) return;
  FRestarting = true;
  const bool go_on = FOptions.StartGateCommand.empty() || PassStartGate(FCheckBase);
  FRestarting = false;
  if (!go_on) return;  // a stop came during the gate: it has stopped the service
  try {
    StartProgram(FCheckBase);
  } catch (...) {
    ReportStartFailure(std::current_exception());
    throw;
  }
  if (THealthWatch::Wanted(FOptions))  // the new program's watch; its time zero is now
    FWatch = std::make_unique<THealthWatch>(FOptions, FProcessHandle, FJob.Get(), FCheckBase,
                                            Os().GetTickCount64(), FBoard.get());
}

bool TvexServiceThread::WaitTakingControls(DWORD delay) {
  using platform::Os;
  const ULONGLONG deadline = Os().GetTickCount64() + delay;
  for (;;) {
    if (!TakeQueuedMessages()) {
      // WM_QUIT ends the worker's wait for messages as it would have without the restart: put
      // back the one way Windows allows, for this thread's own queue.
      Os().PostQuitMessage(0);
      return false;
    }
    if (Terminated()) return false;
    const ULONGLONG now = Os().GetTickCount64();
    if (now >= deadline) return true;
    // A control wakes the wait at once: a stop during it ends the service without delay.
    if (Os().MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now),
                                         QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_FAILED)
      platform::ThrowLastError();
  }
}

}  // namespace host
