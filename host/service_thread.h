// The worker thread of one service run: it reports the start, starts the configured program,
// takes the SCM's controls from its message queue and stops the program again.
#pragma once

#include <windows.h>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>

#include "host/check_run.h"
#include "host/health_board.h"
#include "host/health_watch.h"
#include "host/program_dump.h"
#include "host/restart_policy.h"
#include "host/program_hooks.h"
#include "host/stop_command.h"
#include "config/service_options.h"
#include "output/output_capture.h"
#include "platform/thread_object.h"
#include "platform/unique_handle.h"
#include "supervise/process_monitor.h"
#include "supervise/stop_program.h"

namespace host {

// The thread message that carries an SCM control to the worker: wParam is the control code.
constexpr UINT WM_SERVICE_CONTROL = WM_USER + 1;
// With ProgramRestart or SuccessExitCodes: the program's own end, handed from the monitor's
// thread to the worker; wParam is the exit code, lParam 1 when it was read (else 0).
constexpr UINT WM_PROGRAM_ENDED = WM_USER + 2;

class TvexServiceThread : public platform::TThread {
 public:
  // Made through platform::TThread::Create<TvexServiceThread>(); its thread runs at once.
  explicit TvexServiceThread(CreateKey key);
  // Releases the monitor, waits for the worker's thread, then closes a child still held.
  ~TvexServiceThread() override;

 protected:
  void Execute() override;
  // Starts the configured program and has it watched; failures leave as exceptions.
  virtual void StartApplication();
  // Reports stop pending and closes the program. Without stop values it runs again for each
  // stop or shutdown queued behind the first; with them, once in a run.
  virtual void StopApplication();

 private:
  // true: the waiting pass, until a stop; false: the draining pass, until the queue is empty.
  void ProcessRequests(bool WaitForMessage);
  // The waiting pass with a health watch: messages, the running check and the next interval in
  // one wait on this thread.
  void WatchRequests();
  // Takes what is queued, stopping after a stop; false on WM_QUIT.
  bool TakeQueuedMessages();
  void TakeMessage(const MSG& message);
  void HandleControl(DWORD control);
  // Runs StartGateCommand, taking controls meanwhile: true to go on with the start, false when
  // a stop came; a gate that fails throws EOSError(kStartGateFailedExitCode).
  bool PassStartGate(const launch::StartExtras& base);
  // Stops the program as a stop does, then ends the host with the recycle's exit code; with
  // ProgramRestart, ends only the program and starts it again while the limit allows.
  void RecycleProgram(const Recycle& recycle);
  void ProcessTerminated(supervise::TProcessMonitor& Sender);
  // The steps of the start from the job on: the job, the output files, the program, its
  // monitor and (on a restart) its health watch.
  void StartProgram(launch::StartExtras extras);

  // ProgramRestart and SuccessExitCodes (host/program_restart.cpp).
  // On the monitor's thread: true when the worker takes the program's end over.
  bool HandOverOwnEnd(DWORD code, bool code_read);
  // On the worker: the end handed over by WM_PROGRAM_ENDED.
  void TakeProgramEnd(DWORD code, bool code_read);
  // The program and its tree are gone and their last output written; the handle is closed;
  // the post-stop command has run for it.
  // Force: the program may still run (a recycle) and is ended by EndRecycledProgram.
  // False when a forced end did not end the program in time, or its tree did not leave the job
  // in time (or the job could not be read): the handle, the job and the output then stay for
  // the service's end.
  bool EndGeneration(bool force);
  // The forced end of a recycled program, as a stop ends it (its stop command first, the
  // forced-stop event with EventLog) but without the stop's reports; true once it is gone.
  bool EndRecycledProgram();
  // Between a recycle's steps: takes the controls queued meanwhile; true when a stop was among
  // them, which has then stopped the service with its reports (the recycle goes no further).
  bool StopCameDuringRecycle();
  // After a recycle has ended the program as a stop would: takes the controls queued meanwhile;
  // true when a stop (or shutdown) was among them.
  bool StopCameWhileEnding();
  // The end of a generation that is to be followed by another after Delay: the event, the
  // board, the wait (a stop during it ends the service), the gate, the start.
  void RestartAfter(DWORD delay, std::optional<DWORD> code, ULONGLONG ran);
  // Takes controls for Delay milliseconds; false when a stop (or WM_QUIT) came meanwhile.
  bool WaitTakingControls(DWORD delay);
  // As without ProgramRestart: the host ends with the program's code.
  [[noreturn]] void EndWithProgram(DWORD code, bool code_read);
  void ReleaseMonitor();
  // The stop sequence that the options ask for, with this time per wait, telling Observer of
  // each step when there is one.
  supervise::StopSteps StopSequence(DWORD Timeout, supervise::StopObserver Observer = {}) const;
  // With DumpFolder: a dump of the program before the host ends it, once per program started;
  // the event says where, or why none was written (host/program_dump.h).
  void DumpProgram(DumpReason reason) const noexcept;
  // StopCommand, run while the program is given StopTimeout to end.
  StopCommandResult RunStopCommandNow();
  // A hook's command line with the program's folder, environment, output file and the time.
  HookSettings Hook(const std::wstring& CommandLine) const;
  // Ends the post-start command when it runs (or keeps it from beginning); it is over on return.
  void EndPostStart();
  // PostStopCommand, once in the host's life, after the post-start command is over; any thread.
  void RunPostStop() noexcept;

  // The events of the run (host/event_reports.cpp): each is written only with EventLog on, and
  // a failure to write it changes nothing.
  enum class StartStep { Configuration, Preparation, Gate, Output, Program, Watching };
  void ReportStartFailure(std::exception_ptr error) noexcept;
  void ReportOwnEnd(std::optional<DWORD> code) noexcept;
  void ReportForcedStop(const supervise::StopOutcome& outcome, ULONGLONG took,
                        const std::optional<StopCommandResult>& command = {}) noexcept;
  // With a stop command: which step closed the program.
  void ReportStopStep(const supervise::StopOutcome& outcome, const StopCommandResult& command,
                      ULONGLONG took) noexcept;
  void ReportRecycle(const Recycle& recycle) noexcept;
  void ReportGateFailure(const CheckResult& result) noexcept;
  void ReportFinished(DWORD code) noexcept;
  void ReportRestart(std::optional<DWORD> code, ULONGLONG ran, DWORD delay) noexcept;
  // The job could not hold the priority class: a debugger line, and the event with EventLog.
  void ReportPriorityLeftOut(DWORD error) noexcept;
  void ReportHookFailure(const wchar_t* value, const std::wstring& command,
                         const CheckResult& result) noexcept;
  void ReportDump(const DumpResult& result, DWORD pid, DumpReason reason) const noexcept;

  config::ServiceOptions FOptions;  // the optional values, read at the start
  StartStep FStartStep = StartStep::Configuration;  // how far the start has come
  HANDLE FProcessHandle = nullptr;  // the child; never closed, forgotten once closed
  // With StopProcessTree: the job of the child's tree. Its close (at the latest when the host
  // ends) ends whatever is still in it.
  platform::UniqueKernelHandle FJob;
  std::unique_ptr<supervise::TProcessMonitor> FProcessMonitor;
  // The program's output on its way to the files; none when no output value is set.
  std::unique_ptr<output::TOutputCapture> FOutput;
  // What the health checks and the start gate share with the program: its environment block
  // and working folder. Empty unless a check or gate is configured.
  std::wstring FCheckEnvironment;
  launch::StartExtras FCheckBase;
  // The start gate while it runs; ended first by a stop.
  std::unique_ptr<TCheckRun> FGate;
  bool FStoppedAtGate = false;  // a stop came during the gate: the program never starts
  // With HealthCommand or MemoryLimitMB: the watch over the running program; else none.
  std::unique_ptr<THealthWatch> FWatch;
  // With a check, the memory ceiling or the gate: where vexKeplowctl reads their results; kept
  // until the host ends. None when it could not be made.
  std::unique_ptr<THealthBoard> FBoard;
  // With ProgramRestart: when to start the program again; none without the value.
  std::unique_ptr<TRestartPolicy> FRestart;
  bool FRestarting = false;  // a restart is under way: the gate reports no start pending
  // Counts the program's starts, so that an end handed over for an earlier one is not taken
  // for the program's now. Written only while no monitor exists.
  DWORD FGeneration = 0;
  // The program start whose dump was written (or tried): a recycle's dump is not followed by a
  // second one at its stop's forced end. Set on the thread that stops the program.
  mutable DWORD FDumpedGeneration = 0;
  // With PostStartCommand: its run, made before the monitor so that both the worker and the
  // monitor's thread may end it. Last, so that it goes before what its command uses.
  std::atomic<bool> FPostStopRan{false};
  std::unique_ptr<TPostStartRun> FPostStart;
};

}  // namespace host
