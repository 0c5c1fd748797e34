/*
 * Runs a hook command and turns its end into a CheckResult, either on the calling thread through
 * RunHook or on a thread of its own through TPostStartRun. That thread sleeps until Go or a
 * cancel, then passes its cancel event on to RunHook, so one event ends both waits.
 */
#include "host/program_hooks.h"

#include <memory>
#include <utility>

#include "launch/stop_budget.h"
#include "output/rotating_file.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace host {

std::optional<CheckResult> RunHook(const HookSettings& Hook, HANDLE Cancel) {
  auto& os = platform::Os();
  platform::UniqueFileHandle output;
  if (!Hook.OutputFile.empty()) output = output::OpenForSharedAppend(Hook.OutputFile);
  std::unique_ptr<TCheckRun> run;
  try {
    run = std::make_unique<TCheckRun>(Hook.CommandLine, Hook.Base, output.Get());
  } catch (const platform::EOSError& refused) {
    return CheckResult{CheckResult::Kind::NotStarted, refused.ErrorCode};
  }
  // The process stands first because the lowest signalled index wins: a command that has ended
  // keeps its result even if Cancel is set too. A null Cancel is left out by the count of 1.
  const HANDLE handles[] = {run->Process(), Cancel};
  const DWORD woke = os.WaitForMultipleObjects(Cancel != nullptr ? 2 : 1, handles, FALSE,
                                               Hook.TimeoutSeconds * 1000);
  if (woke == WAIT_OBJECT_0) {
    // With no exit code to read, STILL_ACTIVE (259) stands in, which is nonzero and so counts as
    // Failed.
    const DWORD code = run->ExitCode().value_or(STILL_ACTIVE);
    run->End(launch::kCommandEndAllowance);  // what it left running goes with it
    return CheckResult{code == 0 ? CheckResult::Kind::Passed : CheckResult::Kind::Failed, code};
  }
  run->End(launch::kCommandEndAllowance);
  // Empty means cancelled, which is neither a pass nor a failure.
  if (woke == WAIT_OBJECT_0 + 1) return std::nullopt;
  return CheckResult{CheckResult::Kind::TimedOut, 0, Hook.TimeoutSeconds};
}

namespace {
// Manual-reset: once set it stays set, so a Go or cancel that comes before the thread waits is not
// lost.
HANDLE CreateCancelEvent() {
  HANDLE event = platform::Os().CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) platform::ThrowLastError();
  return event;
}
}  // namespace

TPostStartRun::TPostStartRun(CreateKey, HookSettings Hook, TFailure OnFailure)
    : FCancel(CreateCancelEvent()), FGo(CreateCancelEvent()), FHook(std::move(Hook)), FOnFailure(std::move(OnFailure)) {}

TPostStartRun::~TPostStartRun() {
  // The thread waits on the event, so it must have ended before FCancel closes it.
  StopAndWait();
}

// The event wakes a thread blocked in a wait, which the Terminated flag alone could not do.
void TPostStartRun::TerminatedSet() {
  platform::Os().SetEvent(FCancel.Get());
  TThread::TerminatedSet();
}

void TPostStartRun::Go() { platform::Os().SetEvent(FGo.Get()); }

void TPostStartRun::Execute() {
  // The cancel comes first: when both are set, the command never begins.
  const HANDLE handles[] = {FCancel.Get(), FGo.Get()};
  if (platform::Os().WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
    return;
  const std::optional<CheckResult> result = RunHook(FHook, FCancel.Get());
  // Called on this thread, not the one that called Go; a cancelled run reports nothing.
  if (result && result->Outcome != CheckResult::Kind::Passed && FOnFailure) FOnFailure(*result);
}

}  // namespace host
