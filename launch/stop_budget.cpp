#include "launch/stop_budget.h"

namespace launch {

DWORD StopWaitCount(const ServiceOptions& Options) { return Options.StopCtrlC ? 3 : 2; }

DWORD WorstCaseStopMilliseconds(const ServiceOptions& Options) {
  const bool captures_output = !Options.OutputFile.empty() || !Options.ErrorFile.empty();
  // StopTimeout is at most 600000, so the sum stays far below a DWORD's limit.
  return StopWaitCount(Options) * Options.StopTimeout + kForcedEndAllowance +
         (captures_output ? kOutputDrainTimeout : 0);
}

}  // namespace launch
