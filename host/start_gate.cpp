// The start gate: StartGateCommand runs before the program starts, while the host reports start
// pending with a rising check point, and only its exit code 0 lets the start go on.
#include "events/host_events.h"
#include "host/globals.h"
#include "host/report_status.h"
#include "host/service_thread.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace host {

namespace {
// A report this often while the gate runs; each says the next comes within the wait hint.
constexpr DWORD kGateReportPeriod = 2000;
constexpr DWORD kGateWaitHint = kGateReportPeriod + 3000;
}  // namespace

bool TvexServiceThread::PassStartGate(const launch::StartExtras& base) {
  using platform::Os;
  FStartStep = StartStep::Gate;
  DWORD check_point = 0;
  // Before a restart the service stays running: the gate's progress is not reported then.
  const auto report = [&] {
    if (!FRestarting) ReportStatus(SERVICE_START_PENDING, ++check_point, kGateWaitHint);
  };
  report();
  CheckResult result;
  try {
    FGate = std::make_unique<TCheckRun>(FOptions.StartGateCommand, base);
  } catch (const platform::EOSError& refused) {
    result.Outcome = CheckResult::Kind::NotStarted;
    result.Code = refused.ErrorCode;
  }
  const ULONGLONG began = Os().GetTickCount64();
  const ULONGLONG deadline = began + ULONGLONG{FOptions.StartGateTimeoutSeconds} * 1000;
  ULONGLONG next_report = began + kGateReportPeriod;
  while (FGate) {
    // A stop (taken by HandleControl, which ends the gate) or WM_QUIT ends the service here.
    if (!TakeQueuedMessages() || Terminated()) {
      FGate.reset();
      return false;
    }
    if (const auto code = FGate->ExitCode()) {
      result.Outcome = *code == 0 ? CheckResult::Kind::Passed : CheckResult::Kind::Failed;
      result.Code = *code;
      break;
    }
    ULONGLONG now = Os().GetTickCount64();
    if (now >= deadline) {
      result.Outcome = CheckResult::Kind::TimedOut;
      result.TimeoutSeconds = FOptions.StartGateTimeoutSeconds;
      break;
    }
    if (now >= next_report) {
      report();
      next_report = now + kGateReportPeriod;
    }
    HANDLE gate = FGate->Process();
    const ULONGLONG until = deadline < next_report ? deadline : next_report;
    if (Os().MsgWaitForMultipleObjectsEx(1, &gate, static_cast<DWORD>(until - now), QS_ALLINPUT,
                                         MWMO_INPUTAVAILABLE) == WAIT_FAILED)
      platform::ThrowLastError();
  }
  FGate.reset();  // ends what the gate left running, and a gate past its time
  if (FBoard) FBoard->PublishGate(result);
  if (result.Outcome == CheckResult::Kind::Passed) return true;
  if (FOptions.EventLog) ReportGateFailure(result);
  throw platform::EOSError(kStartGateFailedExitCode);
}

}  // namespace host
