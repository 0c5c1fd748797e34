// The watch over a running program that HealthCommand and MemoryLimitMB ask for. It has no
// thread and no timer of its own: the worker waits for its messages and for WaitHandle() at
// most WaitMilliseconds(), then calls Advance(), which starts, ends and judges what is due.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "host/check_run.h"
#include "host/health_board.h"
#include "config/service_options.h"
#include "launch/start_process.h"

namespace host {

// The host's exit codes when the watch recycles the program, so that the SCM's recovery
// restarts the service.
constexpr DWORD kHealthRecycleExitCode = ERROR_TIMEOUT;             // 1460
constexpr DWORD kMemoryRecycleExitCode = ERROR_NOT_ENOUGH_QUOTA;    // 1816
constexpr DWORD kStartGateFailedExitCode = ERROR_SERVICE_DEPENDENCY_FAIL;  // 1068

// Why the watch wants the program recycled.
struct Recycle {
  DWORD ExitCode = 0;  // one of the two recycle codes above
  CheckResult LastCheck;  // health: the last of the failures in a row
  DWORD Failures = 0;     // health: how many in a row
  ULONGLONG CommittedBytes = 0;  // memory: the figure that passed the limit
};

// The commit charge of the program, or with a job of its whole tree: the sum of each process's
// PagefileUsage (on Windows the same figure as PrivateUsage, which Wine leaves at 0). A process
// that cannot be opened or read counts as 0; nullopt when nothing could be read.
std::optional<ULONGLONG> CommittedMemory(HANDLE Program, HANDLE Job);

class THealthWatch {
 public:
  // Program and Job (nullptr: none) stay the caller's. Base gives the checks the program's
  // environment and working folder; its strings must outlive the watch. Now: the running report.
  // Board (nullptr: none), the caller's too, receives each result and memory sample.
  THealthWatch(const config::ServiceOptions& Options, HANDLE Program, HANDLE Job,
               const launch::StartExtras& Base, ULONGLONG Now, THealthBoard* Board = nullptr);

  // True when the options ask for a watch at all.
  static bool Wanted(const config::ServiceOptions& Options) {
    return !Options.HealthCommand.empty() || Options.MemoryLimitMB != 0;
  }

  // The running check's process, nullptr when none runs.
  HANDLE WaitHandle() const;
  // Until the next thing due: the check's time-out or the next interval.
  DWORD WaitMilliseconds(ULONGLONG Now) const;
  // Judges an ended check, ends one past its time-out, samples memory and starts the check
  // when the interval is due. Returns the recycle that became due, if any.
  std::optional<Recycle> Advance(ULONGLONG Now);
  // Ends a running check and its tree at once (a stop, or a recycle, is coming).
  void EndCheck() noexcept;

  // The last judged check, for reports; nullopt before the first.
  const std::optional<CheckResult>& LastResult() const { return last_result_; }

 private:
  std::optional<Recycle> Judge(const CheckResult& result);
  std::optional<Recycle> SampleMemory();

  const config::ServiceOptions& options_;
  HANDLE program_;
  HANDLE job_;
  launch::StartExtras base_;
  THealthBoard* board_;
  ULONGLONG next_due_;        // the next interval
  ULONGLONG check_deadline_ = 0;
  std::unique_ptr<TCheckRun> check_;
  DWORD failures_in_a_row_ = 0;
  std::optional<CheckResult> last_result_;
};

}  // namespace host
