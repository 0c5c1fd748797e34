#include "supervise/stop_program.h"

#include <ranges>

#include "platform/win_api.h"
#include "supervise/close_process.h"
#include "supervise/console_ctrl.h"
#include "supervise/process_tree.h"
#include "supervise/process_windows.h"

namespace supervise {

namespace {

using platform::Os;

bool EndsWithin(HANDLE hProcess, DWORD milliseconds) {
  // A time-out and a failed wait alike leave the process counted as running.
  return Os().WaitForSingleObject(hProcess, milliseconds) == WAIT_OBJECT_0;
}

void Tell(const StopSteps& Steps, StopStep Step, DWORD Wait) {
  if (Steps.Outcome) Steps.Outcome->LastStep = Step;
  if (Steps.Observer) Steps.Observer(Step, Wait);
}

// The window steps of CloseProcess, over the windows of the program and, with a job, of every
// process in it. True when the program ended in one of the waits.
bool AskWindowsToEnd(HANDLE hProcess, const StopSteps& Steps) {
  TProcessWindows windows;
  windows.hProcess = hProcess;
  windows.idProcess = Os().GetProcessId(hProcess);  // 0 on failure: none of its windows match
  // A job that cannot be read leaves the program's own windows.
  if (Steps.Job != nullptr) JobProcessIds(Steps.Job, windows.idOthers);
  if (!CollectProcessWindows(windows)) return false;  // nothing posted, no wait
  Tell(Steps, StopStep::WindowClose, Steps.Timeout);
  if (Steps.Outcome) Steps.Outcome->WindowsAsked = windows.lpWindows.size();
  for (HWND window : windows.lpWindows) {
    Os().PostMessageW(window, WM_CLOSE, 0, 0);
    Os().PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  if (EndsWithin(hProcess, Steps.Timeout)) return true;
  Tell(Steps, StopStep::Quit, Steps.Timeout);
  for (HWND window : windows.lpWindows | std::views::reverse)
    Os().PostMessageW(window, WM_QUIT, 0, 0);
  return EndsWithin(hProcess, Steps.Timeout);
}

bool AskToEnd(HANDLE hProcess, const StopSteps& Steps) {
  if (EndsWithin(hProcess, 0)) return true;
  if (Steps.CtrlC) {
    Tell(Steps, StopStep::CtrlC, Steps.Timeout);
    // No console of its own (a GUI program): nothing was sent, so nothing to wait for.
    if (SendCtrlC(Os().GetProcessId(hProcess))) {
      if (Steps.Outcome) Steps.Outcome->CtrlCSent = true;
      if (EndsWithin(hProcess, Steps.Timeout)) return true;
    }
  }
  return AskWindowsToEnd(hProcess, Steps);
}

}  // namespace

bool StopProgram(HANDLE hProcess, const StopSteps& Steps) {
  // The steps told or recorded need the sequence below, which makes the same calls as
  // CloseProcess.
  if (!Steps.CtrlC && Steps.Job == nullptr && !Steps.Observer && !Steps.Outcome &&
      !Steps.BeforeForcedEnd)
    return CloseProcess(hProcess, Steps.Timeout, true);
  if (AskToEnd(hProcess, Steps)) {
    // The program's end is its tree's end, as when it ends by itself: what it leaves running
    // goes with the job. A refusal changes nothing: the job's close ends them.
    if (Steps.Job != nullptr) Os().TerminateJobObject(Steps.Job, 0);
    return true;
  }
  Tell(Steps, StopStep::ForcedEnd, Steps.BeforeForcedEnd ? Steps.BeforeForcedEndWait : 0);
  if (Steps.BeforeForcedEnd) Steps.BeforeForcedEnd();
  // Termination only starts here; the processes may still be ending when this returns.
  if (Steps.Outcome) Steps.Outcome->Forced = true;
  if (Steps.Job != nullptr && Os().TerminateJobObject(Steps.Job, 0)) return true;
  // No job, or it refused: the program itself at least.
  return Os().TerminateProcess(hProcess, 0) != FALSE;
}

}  // namespace supervise
