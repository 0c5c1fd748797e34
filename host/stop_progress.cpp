/*
 * Sends one stop's stop-pending reports: each with a higher check point when visible, otherwise a
 * single plain one from Begin.
 */
#include "host/stop_progress.h"

#include "host/report_status.h"

namespace host {

namespace {
DWORD WaitHint(DWORD Wait) noexcept {
  // Comparing before adding keeps the sum from wrapping: MAXDWORD gives MAXDWORD, not 1999.
  return Wait > MAXDWORD - kStepMargin ? MAXDWORD : Wait + kStepMargin;
}
}  // namespace

void TStopProgress::Begin() noexcept {
  if (!FVisible) {
    ReportStatus(SERVICE_STOP_PENDING);
    return;
  }
  FCheckPoint = 1;
  ReportStatus(SERVICE_STOP_PENDING, FCheckPoint, WaitHint(0));
}

void TStopProgress::Step(DWORD Wait) noexcept {
  if (!FVisible) return;
  ReportStatus(SERVICE_STOP_PENDING, ++FCheckPoint, WaitHint(Wait));
}

supervise::StopObserver TStopProgress::Observer() {
  if (!FVisible) return nullptr;
  // The observer keeps this object's address, so the object must outlive it.
  return [this](supervise::StopStep, DWORD Wait) { Step(Wait); };
}

}  // namespace host
