// The stop sequence with the optional steps: Ctrl+C to the program's console first, and the
// program's whole process tree (its job) asked, awaited and ended as one.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>

namespace supervise {

// The steps of a stop, as its observer is told of them.
enum class StopStep { CtrlC, WindowClose, Quit, ForcedEnd };

// Told on the stopping thread just before a step begins, with the longest that step waits for
// the program (Timeout for the asking steps, 0 for the forced end). It must not throw.
using StopObserver = std::function<void(StopStep Step, DWORD Wait)>;

// What a stop did, for the event of a forced end.
struct StopOutcome {
  bool CtrlCSent = false;  // Ctrl+C reached the program's console
  size_t WindowsAsked = 0; // top-level windows that were asked to close
  bool Forced = false;     // the polite steps did not end it: it was terminated
  // The last step begun: the one that closed the program unless Forced; none when the program
  // had ended before any step.
  std::optional<StopStep> LastStep;
};

struct StopSteps {
  DWORD Timeout = 5000;  // milliseconds per wait
  bool CtrlC = false;    // begin with Ctrl+C to the program's console
  HANDLE Job = nullptr;  // the job that holds the program's tree; nullptr: the program alone
  StopObserver Observer = nullptr;  // none: the steps are taken untold
  StopOutcome* Outcome = nullptr;  // filled in when given
  // Called on the stopping thread just before the forced end, with the program still there
  // (the host writes its dump then); none: nothing is called. It must not throw, and it takes
  // at most BeforeForcedEndWait milliseconds, which the observer is told with the forced end.
  std::function<void()> BeforeForcedEnd = nullptr;
  DWORD BeforeForcedEndWait = 0;
};

// With neither CtrlC nor Job, the same calls as CloseProcess(hProcess, Timeout, true). Otherwise:
//  1. CtrlC: Ctrl+C to the program's console (every process on it gets it), then a wait of
//     Timeout; no wait when nothing could be sent (no console of its own).
//  2. WM_CLOSE and SC_CLOSE to the top-level windows of the program (and, with a job, of every
//     process in it), a wait; WM_QUIT to the same windows, a wait.
//  3. The program (with a job: every process still in it) is terminated with exit code 0.
// Each wait is for the program's end; once it has ended, at any step, whatever is left in the
// job is ended with it at once, as when the program ends by itself. True when the program had
// ended, ended in a wait, or its termination was started. Never closes hProcess or the job.
// The observer hears of each step taken, in order; of none when the program had already ended,
// and of no forced end when the program ended in a wait. BeforeForcedEnd, when given, is called
// after the observer hears of the forced end and before anything is terminated.
// Throws only when a list cannot grow, before anything is posted.
bool StopProgram(HANDLE hProcess, const StopSteps& Steps);

}  // namespace supervise
