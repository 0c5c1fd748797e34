// When the program is started again inside the running service (ProgramRestart): a delay that
// doubles while the program keeps ending soon after its start, that starts over after a run as
// long as the reset time, and a limit of restarts in a row after which the host gives up.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>

namespace host {

struct RestartSettings {
  DWORD DelayMilliseconds = 1000;     // the first wait
  DWORD MaxDelayMilliseconds = 60000; // no wait is longer
  DWORD ResetSeconds = 60;            // a run this long starts the delay and the count over
  DWORD Limit = 0;                    // restarts in a row after short runs; 0: no limit
};

class TRestartPolicy {
 public:
  // Clock: milliseconds from any fixed point, never going back (GetTickCount64).
  TRestartPolicy(const RestartSettings& settings, std::function<ULONGLONG()> clock);

  // The program has started (again).
  void Started();
  // The program has ended (by itself or recycled): how long to wait before its next start, or
  // nullopt when the limit is reached and the host should give up.
  std::optional<DWORD> Ended();

  DWORD Restarts() const { return restarts_; }  // since the service started
  ULONGLONG LastRunMilliseconds() const { return last_run_; }

 private:
  RestartSettings settings_;
  std::function<ULONGLONG()> clock_;
  ULONGLONG started_at_ = 0;
  ULONGLONG last_run_ = 0;
  DWORD restarts_ = 0;
  DWORD in_a_row_ = 0;     // restarts since the last run as long as the reset time
  ULONGLONG delay_ = 0;    // the last wait
};

}  // namespace host
