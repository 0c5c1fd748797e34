// The stop-pending reports of one stop, made through the status recorder.
#include "host/stop_progress.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "host/globals.h"
#include "host/report_status.h"
#include "testing/status_recorder.h"

namespace {

using supervise::StopStep;
using testing_support::StatusRecorder;
using Progress = std::vector<std::pair<DWORD, DWORD>>;  // check point and wait hint per report

Progress ProgressOf(const StatusRecorder& os) {
  Progress progress;
  for (const SERVICE_STATUS& report : os.Reports()) {
    EXPECT_EQ(report.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
    progress.emplace_back(report.dwCheckPoint, report.dwWaitHint);
  }
  return progress;
}

TEST(StopProgress, WithoutStopValuesOneReportWithNoProgressAsAlways) {
  StatusRecorder os;
  platform::ScopedWinApi scope(os);
  host::TStopProgress progress(false);
  progress.Begin();
  progress.Step(1000);
  EXPECT_FALSE(progress.Observer()) << "StopProgram must run untold, exactly as before";
  EXPECT_EQ(ProgressOf(os), (Progress{{0, 0}}));
}

// Each report raises the check point; its hint covers the step's wait and a margin, the margin
// alone for the first look at the program and for the forced end. An interrogation repeats the
// last report as it was.
TEST(StopProgress, WithStopValuesEachStepRaisesTheCheckPointAndCoversItsWait) {
  StatusRecorder os;
  platform::ScopedWinApi scope(os);
  host::TStopProgress progress(true);
  progress.Begin();
  const supervise::StopObserver observer = progress.Observer();
  ASSERT_TRUE(observer);
  observer(StopStep::CtrlC, 1000);
  observer(StopStep::WindowClose, 1000);
  observer(StopStep::Quit, 600000);
  observer(StopStep::ForcedEnd, 0);
  progress.Step(1000);  // the output drain
  host::RepeatStatus();
  constexpr DWORD m = host::kStepMargin;
  EXPECT_EQ(ProgressOf(os), (Progress{{1, m},
                                      {2, 1000 + m},
                                      {3, 1000 + m},
                                      {4, 600000 + m},
                                      {5, m},
                                      {6, 1000 + m},
                                      {6, 1000 + m}}));
}

}  // namespace
