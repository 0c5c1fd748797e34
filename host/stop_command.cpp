#include "host/stop_command.h"

#include <memory>

#include "launch/stop_budget.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace host {

namespace {

CheckResult Ended(DWORD code) {
  return {code == 0 ? CheckResult::Kind::Passed : CheckResult::Kind::Failed, code};
}

}  // namespace

StopCommandResult RunStopCommand(const std::wstring& CommandLine, const launch::StartExtras& Base,
                                 HANDLE Output, HANDLE Program, DWORD Timeout) {
  auto& os = platform::Os();
  const ULONGLONG began = os.GetTickCount64();
  const auto left = [&]() -> DWORD {
    const ULONGLONG spent = os.GetTickCount64() - began;
    return spent >= Timeout ? 0 : static_cast<DWORD>(Timeout - spent);
  };
  StopCommandResult result;
  std::unique_ptr<TCheckRun> run;
  try {
    run = std::make_unique<TCheckRun>(CommandLine, Base, Output);
  } catch (const platform::EOSError& refused) {
    result.Command = {CheckResult::Kind::NotStarted, refused.ErrorCode};
    return result;
  }
  const HANDLE both[] = {Program, run->Process()};
  const DWORD woke = os.WaitForMultipleObjects(2, both, FALSE, left());
  if (woke == WAIT_OBJECT_0 + 1) {
    const DWORD code = run->ExitCode().value_or(STILL_ACTIVE);
    result.Command = Ended(code);
    // A command that only asks (and answers 0 at once) leaves the program the rest of the time.
    result.ProgramEnded =
        os.WaitForSingleObject(Program, code == 0 ? left() : 0) == WAIT_OBJECT_0;
  } else if (woke == WAIT_OBJECT_0) {
    result.ProgramEnded = true;
    // A command that waits for the program's end answers a moment after it.
    if (os.WaitForSingleObject(run->Process(), left()) == WAIT_OBJECT_0)
      result.Command = Ended(run->ExitCode().value_or(STILL_ACTIVE));
    else
      result.Command = {CheckResult::Kind::TimedOut, 0, (Timeout + 999) / 1000};
  } else {
    // The time is up, or the wait failed: either way the other steps follow now.
    result.Command = {CheckResult::Kind::TimedOut, 0, (Timeout + 999) / 1000};
    result.ProgramEnded = os.WaitForSingleObject(Program, 0) == WAIT_OBJECT_0;
  }
  run->End(launch::kCommandEndAllowance);
  return result;
}

std::wstring DescribeStopCommand(const StopCommandResult& result) {
  return L"its stop command's result: " + DescribeCheckResult(result.Command);
}

}  // namespace host
