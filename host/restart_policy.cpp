/*
 * Works out each delay from the run that just ended; Started must come before Ended, which
 * measures from it.
 */
#include "host/restart_policy.h"

#include <algorithm>
#include <utility>

namespace host {

TRestartPolicy::TRestartPolicy(const RestartSettings& settings, std::function<ULONGLONG()> clock)
    : settings_(settings), clock_(std::move(clock)) {}

void TRestartPolicy::Started() { started_at_ = clock_(); }

std::optional<DWORD> TRestartPolicy::Ended() {
  last_run_ = clock_() - started_at_;
  if (last_run_ >= ULONGLONG{settings_.ResetSeconds} * 1000) in_a_row_ = 0;  // a healthy run
  if (settings_.Limit != 0 && in_a_row_ >= settings_.Limit) return std::nullopt;
  const ULONGLONG longest = settings_.MaxDelayMilliseconds;
  // From 1000 with a longest of 5000: 1000, 2000, 4000, then 8000 cut to 5000, and the cut value
  // is doubled next.
  delay_ = in_a_row_ == 0 ? settings_.DelayMilliseconds : delay_ * 2;
  delay_ = std::min(delay_, longest);
  ++in_a_row_;
  ++restarts_;
  return static_cast<DWORD>(delay_);
}

}  // namespace host
