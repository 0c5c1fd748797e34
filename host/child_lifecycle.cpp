// The configured program's life inside the worker: started with the service, watched while
// it runs, closed on stop, and the host's end when it ends by itself.
#include <utility>

#include "events/output_trouble_events.h"
#include "host/exit_policy.h"
#include "host/globals.h"
#include "host/report_status.h"
#include "host/service_thread.h"
#include "host/stop_command.h"
#include "host/stop_progress.h"
#include "config/configuration.h"
#include "config/optional_values.h"
#include "launch/program_environment.h"
#include "config/service_options.h"
#include "launch/start_process.h"
#include "launch/stop_budget.h"
#include "output/rotating_file.h"
#include "platform/win_api.h"
#include "supervise/process_tree.h"
#include "supervise/stop_program.h"

namespace host {

namespace {
constexpr DWORD kFinalCloseTimeout = 1000;  // per close step when the worker goes
// How long the program's output may take to reach its files once the program has ended. The
// pipes end as soon as its last write end closes, which takes milliseconds; the bound only
// matters when a program it started holds a write end open, which must not keep the host.
// Shared with the worst-case stop that vexKeplowctl sizes its waits by.
using launch::kOutputDrainTimeout;

std::unique_ptr<output::TOutputCapture> CaptureOutput(const config::ServiceOptions& options) {
  if (options.OutputFile.empty() && options.ErrorFile.empty()) return nullptr;
  output::CaptureSettings settings{options.OutputFile, options.ErrorFile,
                                  options.OutputRotateBytes, options.OutputKeepFiles};
  // Troubles with the files become events (at most one per file per hour) when asked for.
  if (options.EventLog) settings.Trouble = events::ReportOutputTrouble;
  settings.Timestamps = options.OutputTimestamps;
  settings.RotateMinutes = options.OutputRotateMinutes;
  // A reader that cannot go on would leave the program blocked on a full pipe while the
  // service shows running: the host ends as for any other failure, so the SCM's recovery applies.
  return std::make_unique<output::TOutputCapture>(
      settings, [](std::exception_ptr error) { ExitOnException(error); });
}
}  // namespace

void TvexServiceThread::StartApplication() {
  config::ReadConfiguration(ServiceName, ApplicationPath, ApplicationParams);
  FOptions = config::ReadServiceOptions(ServiceName);
  ControlsAccepted = AcceptedControls(FOptions);  // from the running report on
  FStartStep = StartStep::Preparation;
  if (FOptions.EventLog) events::SetOutputTroubleSource(ServiceName);
  launch::StartExtras extras;
  // Built before anything is set up for the program, so a bad entry fails the start cleanly.
  // Kept for the health checks and the start gate, which run in the program's environment.
  if (!FOptions.ProgramEnvironment.empty()) {
    FCheckEnvironment = launch::ProgramEnvironmentBlock(FOptions.ProgramEnvironment, ServiceName);
    extras.Environment = FCheckEnvironment.c_str();
  }
  if (!FOptions.WorkingDirectory.empty())
    extras.CurrentDirectory = FOptions.WorkingDirectory.c_str();
  FCheckBase = extras;
  if (THealthWatch::Wanted(FOptions) || !FOptions.StartGateCommand.empty() ||
      FOptions.ProgramRestart)
    FBoard = THealthBoard::Create(ServiceName);
  if (FOptions.ProgramRestart)
    FRestart = std::make_unique<TRestartPolicy>(
        RestartSettings{FOptions.ProgramRestartDelay, FOptions.ProgramRestartMaxDelay,
                        FOptions.ProgramRestartResetSeconds, FOptions.ProgramRestartLimit},
        [] { return platform::Os().GetTickCount64(); });
  // Before the job and the output files: a gate that fails or is stopped leaves nothing behind.
  if (!FOptions.StartGateCommand.empty() && !PassStartGate(FCheckBase)) {
    FStoppedAtGate = true;
    return;
  }
  StartProgram(extras);
}

void TvexServiceThread::StartProgram(launch::StartExtras extras) {
  FStartStep = StartStep::Preparation;
  if (FOptions.StopCtrlC)  // a console of its own: Ctrl+C to it can never reach the host's
    extras.CreationFlags |= CREATE_NEW_CONSOLE;
  // Set on the program before it runs and, in a job, on all it starts as well.
  extras.PriorityClass = FOptions.ProcessPriority;
  extras.AffinityMask = static_cast<DWORD_PTR>(FOptions.ProcessAffinity);
  if (FOptions.StopProcessTree) {
    DWORD priority_refused = 0;
    FJob = supervise::CreateProcessTreeJob({extras.PriorityClass, extras.AffinityMask},
                                           &priority_refused);
    if (priority_refused != 0) ReportPriorityLeftOut(priority_refused);
    extras.Job = FJob.Get();
  }
  // The files are opened and the reader runs before the program starts, so a file that cannot
  // be opened fails the start, and no failure after the start leaves the program unread.
  FStartStep = StartStep::Output;
  FOutput = CaptureOutput(FOptions);
  if (FOutput) {
    extras.StdInput = FOutput->StdInput();
    extras.StdOutput = FOutput->StdOutput();
    extras.StdError = FOutput->StdError();
  }
  FStartStep = StartStep::Program;
  FProcessHandle = launch::StartProcess(ApplicationPath, ApplicationParams, extras);
  ++FGeneration;
  if (FRestart) FRestart->Started();
  // The program's tree, not the checks beside it, is what status lists as the service's work.
  if (FBoard) FBoard->PublishProgram(platform::Os().GetProcessId(FProcessHandle));
  FStartStep = StartStep::Watching;
  if (FOutput) FOutput->CloseChildEnds();
  if (!FOptions.PostStartCommand.empty())
    FPostStart = platform::TThread::Create<TPostStartRun>(
        Hook(FOptions.PostStartCommand), [this](const CheckResult& result) {
          if (FOptions.EventLog)
            ReportHookFailure(config::kPostStartCommand.Name, FOptions.PostStartCommand, result);
        });
  // The handler is given at creation, so the monitor never waits without it.
  FProcessMonitor = platform::TThread::Create<supervise::TProcessMonitor>(
      FProcessHandle, [this](supervise::TProcessMonitor& Sender) { ProcessTerminated(Sender); });
}

void TvexServiceThread::StopApplication() {
  // Reported here, between the steps, on this thread: no thread of its own for the reports.
  TStopProgress progress(FOptions.StopValuesSet);
  progress.Begin();
  // A check or gate under way is ended first: the stop never waits for its answer.
  FGate.reset();
  if (FWatch) FWatch->EndCheck();
  EndPostStart();
  const bool had_program = FProcessHandle != nullptr;
  // The monitor goes before any close, so a child that the host ends is never taken for one
  // that ended by itself.
  ReleaseMonitor();
  supervise::StopSteps steps = StopSequence(FOptions.StopTimeout, progress.Observer());
  supervise::StopOutcome outcome;
  if (FOptions.EventLog) steps.Outcome = &outcome;
  const ULONGLONG began = FOptions.EventLog ? platform::Os().GetTickCount64() : 0;
  // The program's own stop command comes first; the usual steps follow unless it ended it.
  std::optional<StopCommandResult> command;
  if (FProcessHandle != nullptr && !FOptions.StopCommand.empty()) {
    progress.Step(FOptions.StopTimeout + launch::kCommandEndAllowance);
    command = RunStopCommandNow();
  }
  if (FProcessHandle != nullptr && supervise::StopProgram(FProcessHandle, steps))
    FProcessHandle = nullptr;  // forgotten, not closed: the handle lives as long as the host
  const ULONGLONG took = FOptions.EventLog ? platform::Os().GetTickCount64() - began : 0;
  if (outcome.Forced) ReportForcedStop(outcome, took, command);
  else if (command && FOptions.EventLog) ReportStopStep(outcome, *command, took);
  if (FOutput) {
    progress.Step(kOutputDrainTimeout);
    FOutput->Drain(kOutputDrainTimeout);  // all written before stopped is reported
  }
  // After the program's end only: a gate that stopped the start leaves nothing to clean up, and
  // a program that could not be ended is still there.
  if (!FOptions.PostStopCommand.empty() && had_program && FProcessHandle == nullptr) {
    progress.Step(FOptions.HookTimeoutSeconds * 1000 + launch::kCommandEndAllowance);
    RunPostStop();
  }
}

HookSettings TvexServiceThread::Hook(const std::wstring& CommandLine) const {
  return {CommandLine, FCheckBase, FOptions.OutputFile, FOptions.HookTimeoutSeconds};
}

void TvexServiceThread::EndPostStart() {
  if (!FPostStart) return;
  FPostStart->Terminate();
  FPostStart->WaitFor();
}

void TvexServiceThread::RunPostStop() noexcept {
  if (FOptions.PostStopCommand.empty() || FPostStopRan.exchange(true)) return;
  try {
    const std::optional<CheckResult> result = RunHook(Hook(FOptions.PostStopCommand));
    if (result && result->Outcome != CheckResult::Kind::Passed && FOptions.EventLog)
      ReportHookFailure(config::kPostStopCommand.Name, FOptions.PostStopCommand, *result);
  } catch (...) {
    // Out of memory for its texts: the host's end must not wait on a hook.
  }
}

StopCommandResult TvexServiceThread::RunStopCommandNow() {
  // Its messages go where the program's do, when they are kept: where an administrator looks
  // when a stop goes wrong. A file that cannot be opened so leaves them on the NUL device.
  platform::UniqueFileHandle output;
  if (!FOptions.OutputFile.empty()) output = output::OpenForSharedAppend(FOptions.OutputFile);
  return RunStopCommand(FOptions.StopCommand, FCheckBase, output.Get(), FProcessHandle,
                        FOptions.StopTimeout);
}

supervise::StopSteps TvexServiceThread::StopSequence(DWORD Timeout,
                                                     supervise::StopObserver Observer) const {
  // Without StopCtrlC, StopProcessTree and DumpFolder, StopProgram is the plain close of the
  // window steps.
  supervise::StopSteps steps{.Timeout = Timeout,
                             .CtrlC = FOptions.StopCtrlC,
                             .Job = FJob.Get(),
                             .Observer = std::move(Observer)};
  if (!FOptions.DumpFolder.empty()) {
    steps.BeforeForcedEnd = [this] { DumpProgram(DumpReason::Stop); };
    steps.BeforeForcedEndWait = launch::DumpAllowance(FOptions);
  }
  return steps;
}

void TvexServiceThread::DumpProgram(DumpReason reason) const noexcept {
  if (FOptions.DumpFolder.empty() || FProcessHandle == nullptr ||
      FDumpedGeneration == FGeneration)
    return;
  FDumpedGeneration = FGeneration;
  try {
    DumpSettings settings;
    settings.Folder = FOptions.DumpFolder;
    settings.Stem = ProgramStem(ApplicationPath);
    settings.FullMemory = FOptions.DumpFullMemory;
    settings.KeepFiles = FOptions.DumpKeepFiles;
    settings.TimeLimit = launch::DumpAllowance(FOptions);
    const DumpResult result = WriteProgramDump(FProcessHandle, settings, reason);
    if (FOptions.EventLog)
      ReportDump(result, platform::Os().GetProcessId(FProcessHandle), reason);
  } catch (...) {
    // Out of memory for the settings: the end goes on without a dump.
  }
}

void TvexServiceThread::ProcessTerminated(supervise::TProcessMonitor& Sender) {
  Sender.Terminate();
  if (Terminated()) return;  // a stop is under way: the close will find the child ended
  if (FProcessHandle == nullptr) return;
  DWORD code = 0;
  const bool code_read = platform::Os().GetExitCodeProcess(FProcessHandle, &code) != FALSE;
  // With ProgramRestart or a success code, the worker decides what follows.
  if (HandOverOwnEnd(code, code_read)) return;
  EndWithProgram(code, code_read);
}

void TvexServiceThread::EndWithProgram(DWORD code, bool code_read) {
  if (!code_read) code = kUnexpectedFailure;
  ProcessExitCode = code;
  // The tree goes with the program, as with a stop, rather than only with the job's close at the
  // host's end: no process it started holds the output open while its last lines are written,
  // or still runs while the post-stop command does.
  if (FJob) platform::Os().TerminateJobObject(FJob.Get(), 0);
  if (FOutput) FOutput->Drain(kOutputDrainTimeout);  // what the program wrote last, too
  EndPostStart();
  RunPostStop();  // before the host ends, so that the SCM's recovery starts after it
  if (FOptions.EventLog) ReportOwnEnd(code_read ? std::optional<DWORD>(code) : std::nullopt);
  // The service fails with the child's code, so that the SCM's recovery settings apply.
  platform::EndProcess(ProcessExitCode);
}

TvexServiceThread::~TvexServiceThread() {
  ReleaseMonitor();
  StopAndWait();
  EndPostStart();
  if (FProcessHandle == nullptr) return;
  // A child that survived a failed close, or whose worker ended without a stop.
  try {
    supervise::StopProgram(FProcessHandle, StopSequence(kFinalCloseTimeout));
  } catch (...) {
    // Out of memory for the window list: the child may outlive the host, as after any
    // failed final close.
  }
  if (FOutput) FOutput->Drain(kOutputDrainTimeout);
}

}  // namespace host
