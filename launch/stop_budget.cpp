#include "launch/stop_budget.h"

namespace launch {

DWORD StopWaitCount(const config::ServiceOptions& Options) {
  return (Options.StopCtrlC ? 3 : 2) + (Options.StopCommand.empty() ? 0 : 1);
}

DWORD DumpAllowance(const config::ServiceOptions& Options) {
  if (Options.DumpFolder.empty()) return 0;
  return Options.DumpFullMemory ? kFullMemoryDumpAllowance : kDumpAllowance;
}

namespace {
// A recycle's end of the program runs as a stop's, then waits for the terminated program and its
// job to be gone before a stop that came meanwhile is taken.
DWORD RecycleExtra(const config::ServiceOptions& Options) {
  if (!Options.ProgramRestart) return 0;
  return kTreeEndTimeout + (Options.StopProcessTree ? kTreeEndTimeout : 0);
}
}  // namespace

DWORD WorstCaseStopMilliseconds(const config::ServiceOptions& Options) {
  const bool captures_output = !Options.OutputFile.empty() || !Options.ErrorFile.empty();
  // StopTimeout is at most 600000, so the sum stays far below a DWORD's limit.
  return StopWaitCount(Options) * Options.StopTimeout + DumpAllowance(Options) + kForcedEndAllowance +
         (Options.StopCommand.empty() ? 0 : kCommandEndAllowance) +
         (Options.PostStopCommand.empty()
              ? 0
              : Options.HookTimeoutSeconds * 1000 + kCommandEndAllowance) +
         (captures_output ? kOutputDrainTimeout : 0) + RecycleExtra(Options);
}

}  // namespace launch
