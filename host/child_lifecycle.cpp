// The configured program's life inside the worker: started with the service, watched while
// it runs, closed on stop, and the host's end when it ends by itself.
#include "host/exit_policy.h"
#include "host/globals.h"
#include "host/report_status.h"
#include "host/service_thread.h"
#include "launch/configuration.h"
#include "launch/service_options.h"
#include "launch/start_process.h"
#include "platform/win_api.h"
#include "supervise/process_tree.h"
#include "supervise/stop_program.h"

namespace host {

namespace {
constexpr DWORD kFinalCloseTimeout = 1000;  // per close step when the worker goes
}  // namespace

void TvexServiceThread::StartApplication() {
  launch::ReadConfiguration(ServiceName, ApplicationPath, ApplicationParams);
  FOptions = launch::ReadServiceOptions(ServiceName);
  launch::StartExtras extras;
  if (FOptions.StopCtrlC)  // a console of its own: Ctrl+C to it can never reach the host's
    extras.CreationFlags |= CREATE_NEW_CONSOLE;
  if (FOptions.StopProcessTree) {
    FJob = supervise::CreateProcessTreeJob();
    extras.Job = FJob.Get();
  }
  FProcessHandle = launch::StartProcess(ApplicationPath, ApplicationParams, extras);
  // The handler is given at creation, so the monitor never waits without it.
  FProcessMonitor = platform::TThread::Create<supervise::TProcessMonitor>(
      FProcessHandle, [this](supervise::TProcessMonitor& Sender) { ProcessTerminated(Sender); });
}

void TvexServiceThread::StopApplication() {
  ReportStatus(SERVICE_STOP_PENDING);
  // The monitor goes before any close, so a child that the host ends is never taken for one
  // that ended by itself.
  ReleaseMonitor();
  if (FProcessHandle != nullptr &&
      supervise::StopProgram(FProcessHandle, StopSequence(FOptions.StopTimeout)))
    FProcessHandle = nullptr;  // forgotten, not closed: the handle lives as long as the host
}

supervise::StopSteps TvexServiceThread::StopSequence(DWORD Timeout) const {
  // Without StopCtrlC and StopProcessTree, StopProgram is the plain close of the window steps.
  return {.Timeout = Timeout, .CtrlC = FOptions.StopCtrlC, .Job = FJob.Get()};
}

void TvexServiceThread::ProcessTerminated(supervise::TProcessMonitor& Sender) {
  Sender.Terminate();
  if (Terminated()) return;  // a stop is under way: the close will find the child ended
  if (FProcessHandle == nullptr) return;
  DWORD code = 0;
  if (!platform::Os().GetExitCodeProcess(FProcessHandle, &code)) code = kUnexpectedFailure;
  ProcessExitCode = code;
  // The service fails with the child's code, so that the SCM's recovery settings apply.
  platform::EndProcess(ProcessExitCode);
}

TvexServiceThread::~TvexServiceThread() {
  ReleaseMonitor();
  StopAndWait();
  if (FProcessHandle == nullptr) return;
  // A child that survived a failed close, or whose worker ended without a stop.
  try {
    supervise::StopProgram(FProcessHandle, StopSequence(kFinalCloseTimeout));
  } catch (...) {
    // Out of memory for the window list: the child may outlive the host, as after any
    // failed final close.
  }
}

}  // namespace host
