// The program's own stop command (StopCommand): run first at a stop, in the program's folder and
// environment, while the host waits for the program to end. Many servers close cleanly only
// when their own control tool asks them to.
#pragma once

#include <windows.h>

#include <string>

#include "host/check_run.h"
#include "launch/start_process.h"

namespace host {

struct StopCommandResult {
  // What became of the command: Passed or Failed with its exit code, NotStarted with the
  // system's error, TimedOut when it still ran at the end of the time (then it was ended with
  // all it started).
  CheckResult Command;
  bool ProgramEnded = false;  // the program ended within the time
};

// Starts CommandLine (read like Application) with Base's environment block and folder, without
// a window, in a kill-on-close job, its output to Output (nullptr: the NUL device), and waits
// up to Timeout milliseconds for Program to end. The wait ends early when the command cannot
// start or ends with a code other than 0, so that the other stop steps follow at once. Once the
// program has ended, the command has what is left of the time to end as well. Nothing the
// command started outlives the call.
StopCommandResult RunStopCommand(const std::wstring& CommandLine, const launch::StartExtras& Base,
                                 HANDLE Output, HANDLE Program, DWORD Timeout);

// "its stop command ended it (exit code 0)", "the stop command failed (exit code 3)" and the
// like: the command's part in an event.
std::wstring DescribeStopCommand(const StopCommandResult& result);

}  // namespace host
