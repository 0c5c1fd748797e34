// A command that the host runs to ask something (is the program healthy, may the start go on):
// started without a window, with its standard handles on the NUL device, in a job of its own
// that ends the command and all it started as soon as the host no longer wants its answer.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "launch/start_process.h"
#include "platform/unique_handle.h"

namespace host {

// What became of one run, as an event or vexKeplowctl tells it.
struct CheckResult {
  enum class Kind { Passed, Failed, TimedOut, NotStarted };
  Kind Outcome = Kind::Passed;
  DWORD Code = 0;  // the exit code (Passed, Failed) or the start's system error (NotStarted)
  DWORD TimeoutSeconds = 0;  // TimedOut: the time it was given
};

// "exit code 0", "exit code 3 (0x3)", "no answer within 10 s, ended with what it started",
// "could not be started: The system cannot find the file specified. (2)".
std::wstring DescribeCheckResult(const CheckResult& result);

class TCheckRun {
 public:
  // Starts CommandLine (read like Application: its program path expanded) with the program's
  // environment block and working folder from Base, which may be empty. Output, when given (an
  // inheritable handle), takes its standard output and error; else they go to the NUL device.
  // Throws EOSError when the command cannot be started, std::runtime_error when the line is
  // empty.
  TCheckRun(const std::wstring& CommandLine, const launch::StartExtras& Base,
            HANDLE Output = nullptr);
  // Ends the command and its tree when it still runs.
  ~TCheckRun();
  TCheckRun(const TCheckRun&) = delete;
  TCheckRun& operator=(const TCheckRun&) = delete;

  HANDLE Process() const { return process_.Get(); }
  // The command's exit code once it has ended; nullopt while it runs.
  std::optional<DWORD> ExitCode() const;
  // Ends the command and everything it started; the command is gone when this returns, or after
  // Wait milliseconds at the most.
  void End(DWORD Wait = 5000) noexcept;

 private:
  platform::UniqueKernelHandle job_;
  platform::UniqueKernelHandle process_;
};

}  // namespace host
