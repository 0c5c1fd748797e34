/*
 * Judges a running program by a check command run at intervals and by its committed memory, and
 * says when it should be recycled. Advance first settles a check that ended or ran out of time,
 * then, once the interval is due, samples memory and starts the next check. Check outcomes pass
 * through Judge, which needs enough failures in a row, while a single memory figure over the limit
 * is enough. The due times, the running check and the count carry over between calls without a
 * lock, so calls must not overlap.
 */
#include "host/health_watch.h"

#include <vector>

#include "platform/os_error.h"
#include "platform/win_api.h"
#include "supervise/process_tree.h"

namespace host {

namespace {

constexpr ULONGLONG kMillisecondsPerSecond = 1000;
constexpr ULONGLONG kBytesPerMegabyte = 1024 * 1024;

std::optional<ULONGLONG> CommitOf(HANDLE process) {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!platform::Os().GetProcessMemoryInfo(process, &counters, sizeof counters)) return {};
  return counters.PagefileUsage;
}

}  // namespace

std::optional<ULONGLONG> CommittedMemory(HANDLE Program, HANDLE Job) {
  if (Job == nullptr) return CommitOf(Program);
  std::vector<DWORD> ids;
  if (!supervise::JobProcessIds(Job, ids)) return CommitOf(Program);
  std::optional<ULONGLONG> total;
  for (DWORD id : ids) {
    // The least that GetProcessMemoryInfo needs; a process that changed its own security so
    // that the host may not read it counts as 0.
    const platform::UniqueKernelHandle process(platform::Os().OpenProcess(
        PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, id));
    if (!process) continue;
    // The total stays empty until a first figure is read, so a tree with nothing readable gives
    // nullopt, not a false 0.
    if (const auto commit = CommitOf(process.Get())) total = total.value_or(0) + *commit;
  }
  return total;
}

THealthWatch::THealthWatch(const config::ServiceOptions& Options, HANDLE Program, HANDLE Job,
                           const launch::StartExtras& Base, ULONGLONG Now,
                           THealthBoard* Board)
    : options_(Options),
      program_(Program),
      job_(Job),
      base_(Base),
      board_(Board),
      next_due_(Now + Options.HealthIntervalSeconds * kMillisecondsPerSecond) {}

HANDLE THealthWatch::WaitHandle() const { return check_ ? check_->Process() : nullptr; }

DWORD THealthWatch::WaitMilliseconds(ULONGLONG Now) const {
  ULONGLONG due = next_due_;
  // The deadline counts only while a check runs, because its old value stays behind when the check
  // ends.
  if (check_ && check_deadline_ < due) due = check_deadline_;
  // Without the test for a due time already past, the unsigned difference would wrap into a very
  // long wait.
  return due <= Now ? 0 : static_cast<DWORD>(due - Now);
}

std::optional<Recycle> THealthWatch::Advance(ULONGLONG Now) {
  if (check_) {
    // The exit code is asked for before the deadline, so a check that ended by itself is judged by
    // its code even when noticed late.
    if (const auto code = check_->ExitCode()) {
      // Cleared before judging, so that this same call can start the next check if the interval is
      // due.
      check_.reset();
      CheckResult result;
      result.Outcome = *code == 0 ? CheckResult::Kind::Passed : CheckResult::Kind::Failed;
      result.Code = *code;
      if (auto recycle = Judge(result)) return recycle;
    } else if (Now >= check_deadline_) {
      check_.reset();  // ends it with its tree
      CheckResult result;
      result.Outcome = CheckResult::Kind::TimedOut;
      result.TimeoutSeconds = options_.HealthTimeoutSeconds;
      if (auto recycle = Judge(result)) return recycle;
    }
  }
  if (Now < next_due_) return std::nullopt;
  // Due once per interval from the running report on; a beat missed while the thread was busy
  // is not made up for.
  const ULONGLONG interval = options_.HealthIntervalSeconds * kMillisecondsPerSecond;
  while (next_due_ <= Now) next_due_ += interval;
  if (options_.MemoryLimitMB != 0)
    if (auto recycle = SampleMemory()) return recycle;
  // Checks never overlap: one still running when the next is due makes that one wait a turn.
  if (options_.HealthCommand.empty() || check_) return std::nullopt;
  try {
    check_ = std::make_unique<TCheckRun>(options_.HealthCommand, base_);
    check_deadline_ = Now + options_.HealthTimeoutSeconds * kMillisecondsPerSecond;
  } catch (const platform::EOSError& refused) {
    CheckResult result;
    result.Outcome = CheckResult::Kind::NotStarted;
    result.Code = refused.ErrorCode;
    return Judge(result);
  }
  return std::nullopt;
}

std::optional<Recycle> THealthWatch::Judge(const CheckResult& result) {
  last_result_ = result;
  failures_in_a_row_ = result.Outcome == CheckResult::Kind::Passed ? 0 : failures_in_a_row_ + 1;
  if (board_) board_->PublishCheck(result, failures_in_a_row_);
  // The test for 0 keeps a pass from recycling even if HealthFailures is 0.
  if (failures_in_a_row_ == 0 || failures_in_a_row_ < options_.HealthFailures)
    return std::nullopt;
  Recycle recycle;
  recycle.ExitCode = kHealthRecycleExitCode;
  recycle.LastCheck = result;
  recycle.Failures = failures_in_a_row_;
  return recycle;
}

std::optional<Recycle> THealthWatch::SampleMemory() {
  const auto committed = CommittedMemory(program_, job_);
  if (committed && board_) board_->PublishMemory(*committed);
  // Exactly at the limit is still within it. The ULONGLONG factor makes the product 64-bit, so
  // 5000 MB does not wrap.
  if (!committed || *committed <= options_.MemoryLimitMB * kBytesPerMegabyte) return std::nullopt;
  Recycle recycle;
  recycle.ExitCode = kMemoryRecycleExitCode;
  recycle.CommittedBytes = *committed;
  return recycle;
}

// The check ends unjudged: the count, the last result and the board stay as they were.
void THealthWatch::EndCheck() noexcept { check_.reset(); }

}  // namespace host
