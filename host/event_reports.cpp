// The events of a service run: a failed start, the program's own end and a forced stop, each
// written to the Application log under the service's name when EventLog is on.
#include <string>

#include "events/event_log.h"
#include "events/host_events.h"
#include "host/exit_policy.h"
#include "host/globals.h"
#include "host/service_thread.h"
#include "config/parameters_key.h"
#include "config/process_priority.h"
#include "config/service_options.h"
#include "platform/os_error.h"
#include "platform/win_api.h"
#include "platform/number_text.h"

namespace host {

namespace {

// Copies byte by byte without decoding, so only ASCII text is sure to come out as written. The
// step through unsigned char keeps bytes from 0x80 up from being sign-extended where char is
// signed: 0xE9 becomes 0x00E9 and not 0xFFE9. The text must not be null.
std::wstring Widen(const char* text) {
  std::wstring wide;
  for (; *text; ++text) wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
  return wide;
}

// Only a count of exactly 1 takes the singular: 1 gives "1 window", 0 gives "0 windows".
std::wstring Plural(size_t count, const wchar_t* one, const wchar_t* many) {
  return platform::DecimalText(count) + L" " + (count == 1 ? one : many);
}

// How long the program ran, from its own creation and exit times; nullopt when unknown.
std::optional<ULONGLONG> RunTime(HANDLE process) {
  FILETIME creation, exit, kernel, user;
  if (!platform::Os().GetProcessTimes(process, &creation, &exit, &kernel, &user)) return {};
  const auto ticks = [](const FILETIME& time) {
    // The inner braces fill the low and high halves of the union, and QuadPart reads them back as
    // one 64-bit number that can be compared and subtracted.
    return ULARGE_INTEGER{{time.dwLowDateTime, time.dwHighDateTime}}.QuadPart;
  };
  // The exit time means nothing while the process still runs. One that lies before the creation
  // time would wrap the unsigned subtraction into a huge run time, so it counts as unknown.
  if (ticks(exit) < ticks(creation)) return {};
  // A difference of 2,056,000 ticks gives 205 ms; the division drops the rest.
  return (ticks(exit) - ticks(creation)) / 10000;  // 100 ns units to milliseconds
}

}  // namespace

// Sorts the error into a code and a text, then chooses the event by the step the start had
// reached, so FStartStep must still hold the failed step when this is called. Nothing may leave
// the method: it is noexcept, and an exception that got out would end the process with terminate
// instead of the start's own code.
void TvexServiceThread::ReportStartFailure(std::exception_ptr error) noexcept {
  try {
    // Before the options are read, EventLog is read alone: a bad other value still gets its
    // event, while a bad EventLog value itself cannot turn events on.
    const bool wanted = FStartStep == StartStep::Configuration
                            ? config::EventLogWanted(ServiceName)
                            : FOptions.EventLog;
    // A failed gate has written its own event, which names the gate's result.
    if (!wanted || FStartStep == StartStep::Gate) return;
    DWORD code = kUnexpectedFailure;  // as ExitOnException ends the host
    std::wstring problem;
    bool configuration = false;
    // Rethrowing is the way to get at the type behind an exception_ptr. Only the two typed
    // handlers replace the code; any other exception keeps kUnexpectedFailure, with its text if it
    // is a std::exception.
    try {
      std::rethrow_exception(error);
    } catch (const config::EConfigurationError& unusable) {
      code = unusable.ErrorCode;
      problem = unusable.What;
      configuration = true;
    } catch (const platform::EOSError& refused) {
      code = refused.ErrorCode;
    } catch (const std::exception& other) {
      problem = Widen(other.what());
    } catch (...) {
    }
    events::Event event;
    const std::wstring key = L"HKLM\\" + config::ParametersKeyPath(ServiceName);
    // Tested before the step, so an unusable value is reported with its own text whichever step
    // met it.
    if (configuration) {
      event = events::ConfigurationUnusable(problem, code);
    } else if (FStartStep == StartStep::Configuration) {
      // Only the Application value fails without a code of its own.
      event = events::ConfigurationUnusable(
          L"the value Application of " + key + L" cannot be used" +
              (problem.empty() ? L"" : L" (" + problem + L")"),
          code);
    } else if (FStartStep == StartStep::Program) {
      event = events::ProgramCannotStart(ApplicationPath, code);
    } else if (FStartStep == StartStep::Output) {
      // The error's code does not tell which file was refused, so every configured one is named:
      // with both set, "the output file A or the error file B"; with the error file alone, just
      // that one.
      std::wstring files = L"the output file " + FOptions.OutputFile;
      if (FOptions.OutputFile.empty()) files = L"the error file " + FOptions.ErrorFile;
      else if (!FOptions.ErrorFile.empty()) files += L" or the error file " + FOptions.ErrorFile;
      event = events::StartStepFailed(files + L" cannot be opened", code);
    } else if (FStartStep == StartStep::Watching) {
      // By this step the child exists, and the text has to say so: the host ends, but the program
      // may still be running.
      event = events::StartStepFailed(
          L"the program was started, but the thread that watches it cannot be made", code);
    } else {
      // Takes every step not named above. StopProcessTree decides the text, because a job for the
      // tree is part of the preparation only when it is on.
      event = events::StartStepFailed(FOptions.StopProcessTree
                                          ? L"the job for the program's process tree cannot be made"
                                          : L"the program's start cannot be prepared",
                                      code);
    }
    events::WriteEvent(ServiceName, event);
  } catch (...) {
    // Out of memory for the texts: the host still ends with the start's own code.
  }
}

// An empty code is passed on as it is, for an end whose exit code is not known. FProcessHandle
// must still be open, since the run time is read from it. EventLog is not tested here, nor in most
// of the reports below, so that test is the caller's.
void TvexServiceThread::ReportOwnEnd(std::optional<DWORD> code) noexcept {
  try {
    events::WriteEvent(ServiceName,
                       events::ProgramEnded(ApplicationPath, code, RunTime(FProcessHandle)));
  } catch (...) {
  }
}

void TvexServiceThread::ReportFinished(DWORD code) noexcept {
  try {
    events::WriteEvent(ServiceName,
                       events::ProgramFinished(ApplicationPath, code, RunTime(FProcessHandle)));
  } catch (...) {
  }
}

// The run time comes in as an argument instead of being read from FProcessHandle as in the two
// reports above. FRestart must be set: the catch below would not stop a null dereference.
void TvexServiceThread::ReportRestart(std::optional<DWORD> code, ULONGLONG ran,
                                      DWORD delay) noexcept {
  try {
    events::WriteEvent(ServiceName, events::ProgramRestarting(ApplicationPath, code, ran, delay,
                                                              FRestart->Restarts()));
  } catch (...) {
  }
}

// Builds one sentence from the steps in the order they were taken, for example "the stop command X
// (...), Ctrl+C to its console, WM_CLOSE to its 2 windows, then WM_QUIT; each step waits up to
// 2000 ms". The first two parts end in a comma and a space because the window part follows in
// every case.
void TvexServiceThread::ReportForcedStop(const supervise::StopOutcome& outcome, ULONGLONG took,
                                         const std::optional<StopCommandResult>& command) noexcept {
  try {
    std::wstring tried;
    if (command)
      tried = L"the stop command " + FOptions.StopCommand + L" (" +
              DescribeCheckResult(command->Command) + L"), ";
    if (FOptions.StopCtrlC)
      tried += outcome.CtrlCSent ? L"Ctrl+C to its console, "
                                : L"Ctrl+C, which could not be sent (it has no console of its "
                                  L"own), ";
    // WM_QUIT is named only together with WM_CLOSE. With no window asked, the text says so and,
    // unless StopCtrlC is already on, points to that value.
    if (outcome.WindowsAsked > 0) {
      tried += L"WM_CLOSE to its " + Plural(outcome.WindowsAsked, L"window", L"windows") +
               L", then WM_QUIT";
    } else {
      tried += L"no window to close (it has none)";
      if (!FOptions.StopCtrlC) tried += L"; for a console program, StopCtrlC=1 begins with Ctrl+C";
    }
    tried += L"; each step waits up to " + platform::DecimalText(FOptions.StopTimeout) + L" ms";
    events::WriteEvent(ServiceName, events::StopForced(ApplicationPath, tried, took));
  } catch (...) {
  }
}

// Tells which step closed the program when a stop command is configured. The command's own result
// goes into the event even when a later step did the work.
void TvexServiceThread::ReportStopStep(const supervise::StopOutcome& outcome,
                                       const StopCommandResult& command, ULONGLONG took) noexcept {
  try {
    // The program ended before any later step began: the command ended it.
    const bool by_command = command.ProgramEnded || !outcome.LastStep;
    std::wstring step = L"its stop command " + FOptions.StopCommand;
    if (!by_command) {
      // LastStep can be dereferenced here, because an empty one has already made by_command true.
      switch (*outcome.LastStep) {
        case supervise::StopStep::CtrlC:
          step = L"Ctrl+C to its console";
          break;
        case supervise::StopStep::WindowClose:
          step = L"WM_CLOSE to its " + Plural(outcome.WindowsAsked, L"window", L"windows");
          break;
        case supervise::StopStep::Quit:
          step = L"WM_QUIT to its " + Plural(outcome.WindowsAsked, L"window", L"windows");
          break;
        case supervise::StopStep::ForcedEnd:
          return;  // the forced stop's own event tells it
      }
    }
    events::WriteEvent(ServiceName,
                       events::StopStepClosed(ApplicationPath, step, by_command,
                                              DescribeStopCommand(command), took));
  } catch (...) {
  }
}

// The exit code alone tells the two causes apart: every code but kMemoryRecycleExitCode is
// reported as a health recycle, so a further cause would need a branch of its own.
void TvexServiceThread::ReportRecycle(const Recycle& recycle) noexcept {
  try {
    events::Event event =
        recycle.ExitCode == kMemoryRecycleExitCode
            ? events::MemoryRecycle(ApplicationPath, recycle.CommittedBytes, FOptions.MemoryLimitMB,
                                    FOptions.StopProcessTree ? L"its whole process tree"
                                                             : L"the program alone",
                                    recycle.ExitCode)
            : events::HealthRecycle(FOptions.HealthCommand, recycle.Failures,
                                    DescribeCheckResult(recycle.LastCheck), ApplicationPath,
                                    recycle.ExitCode);
    events::WriteEvent(ServiceName, event);
  } catch (...) {
  }
}

void TvexServiceThread::ReportDump(const DumpResult& result, DWORD pid,
                                   DumpReason reason) const noexcept {
  try {
    // The last text serves every reason other than Health and Memory.
    const wchar_t* why = reason == DumpReason::Health   ? L"its health check failed"
                         : reason == DumpReason::Memory ? L"it passed MemoryLimitMB"
                                                        : L"it did not close within the stop's time";
    // On failure the result may hold no file name yet; the event then names the configured folder,
    // so that the reader still sees where the dump was meant to go.
    events::WriteEvent(ServiceName,
                       result.Error == ERROR_SUCCESS
                           ? events::ProgramDumped(ApplicationPath, pid, why, result.File)
                           : events::ProgramDumpFailed(ApplicationPath, pid, why,
                                                       result.File.empty() ? FOptions.DumpFolder
                                                                           : result.File,
                                                       result.Step, result.Error));
  } catch (...) {
  }
}

// The value is the name of the setting that holds the command, such as PostStartCommand, and
// becomes the event's first insert.
void TvexServiceThread::ReportHookFailure(const wchar_t* value, const std::wstring& command,
                                          const CheckResult& result) noexcept {
  try {
    events::WriteEvent(ServiceName,
                       events::HookFailed(value, command, DescribeCheckResult(result)));
  } catch (...) {
  }
}

// The debug line is written whether or not EventLog is on; only the event depends on it. Both
// texts are built before either goes out, so running out of memory while building them leaves out
// both.
void TvexServiceThread::ReportPriorityLeftOut(DWORD error) noexcept {
  try {
    const events::Event event = events::PriorityLeftOut(
        ApplicationPath, config::PriorityName(FOptions.ProcessPriority), error);
    const std::wstring line = L"vexKeplow: " + ServiceName + L": the program's job holds no " +
                              L"priority class (" + platform::DecimalText(error) +
                              L"); the program alone gets it\n";
    platform::Os().OutputDebugStringW(line.c_str());
    if (FOptions.EventLog) events::WriteEvent(ServiceName, event);
  } catch (...) {
  }
}

// ReportStartFailure stays silent for the Gate step because this event has been written already;
// without that agreement one failed gate would give two events.
void TvexServiceThread::ReportGateFailure(const CheckResult& result) noexcept {
  try {
    events::WriteEvent(ServiceName,
                       events::StartGateFailed(FOptions.StartGateCommand,
                                               DescribeCheckResult(result),
                                               kStartGateFailedExitCode));
  } catch (...) {
  }
}

}  // namespace host
