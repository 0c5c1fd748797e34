// The stop-pending reports of one stop. With a stop value set, the SCM sees each step: a check
// point that rises at every report and a wait hint that covers the step under way, so that
// `sc queryex`, the Services console and the system's pre-shutdown wait can tell a slow stop
// from a hung one. Without them, one report with check point and wait hint 0, as always.
#pragma once

#include <windows.h>

#include "supervise/stop_program.h"

namespace host {

// How much longer than its own wait a step is said to take: posting to the program's windows,
// ending its processes or handing over the last output takes a moment besides.
constexpr DWORD kStepMargin = 2000;

class TStopProgress {
 public:
  explicit TStopProgress(bool Visible) noexcept : FVisible(Visible) {}

  // The first stop-pending report, before anything is asked of the program.
  void Begin() noexcept;
  // The report of a step that waits up to Wait milliseconds; nothing when not visible.
  void Step(DWORD Wait) noexcept;
  // StopProgram's steps as reports; empty when not visible, so the stop runs as it always has.
  supervise::StopObserver Observer();

 private:
  bool FVisible;
  DWORD FCheckPoint = 0;
};

}  // namespace host
