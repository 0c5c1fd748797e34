#include "host/check_run.h"

#include "events/host_events.h"
#include "config/command_line.h"
#include "output/output_capture.h"
#include "platform/number_text.h"
#include "platform/win_api.h"
#include "supervise/process_tree.h"

namespace host {

std::wstring DescribeCheckResult(const CheckResult& result) {
  switch (result.Outcome) {
    case CheckResult::Kind::Passed:
    case CheckResult::Kind::Failed:
      return L"exit code " + platform::DecimalText(result.Code);
    case CheckResult::Kind::TimedOut:
      return L"no answer within " + platform::DecimalText(result.TimeoutSeconds) +
             L" s, ended with what it started";
    case CheckResult::Kind::NotStarted:
      break;
  }
  return L"could not be started: " + events::ErrorText(result.Code) + L" (" +
         platform::DecimalText(result.Code) + L")";
}

TCheckRun::TCheckRun(const std::wstring& CommandLine, const launch::StartExtras& Base,
                     HANDLE Output) {
  std::wstring params;
  const std::wstring path = config::SplitCommandLine(CommandLine, params);
  // Kill on close, no breakaway: nothing the command starts outlives the answer.
  job_ = supervise::CreateProcessTreeJob();
  // Its output goes nowhere: the program's output files stay the program's.
  const platform::UniqueFileHandle nul = output::OpenNulDevice();
  launch::StartExtras extras;
  extras.Environment = Base.Environment;
  extras.CurrentDirectory = Base.CurrentDirectory;
  extras.CreationFlags = CREATE_NO_WINDOW;
  extras.Job = job_.Get();
  extras.StdInput = extras.StdOutput = extras.StdError = nul.Get();
  if (Output != nullptr) extras.StdOutput = extras.StdError = Output;
  process_.Reset(launch::StartProcess(path, params, extras));
}

TCheckRun::~TCheckRun() { End(); }

std::optional<DWORD> TCheckRun::ExitCode() const {
  if (!process_ || platform::Os().WaitForSingleObject(process_.Get(), 0) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  if (!platform::Os().GetExitCodeProcess(process_.Get(), &code)) code = STILL_ACTIVE;
  return code;
}

void TCheckRun::End(DWORD Wait) noexcept {
  if (!job_) return;
  auto& os = platform::Os();
  os.TerminateJobObject(job_.Get(), ERROR_TIMEOUT);
  // The command itself is gone before this returns, so a stop that follows never races it;
  // the job's close ends whatever of its tree is left.
  if (process_) os.WaitForSingleObject(process_.Get(), Wait);
  job_.Reset();
}

}  // namespace host
