// The catalogue: each event the host writes, with its type, ID and inserts. The texts are in
// events/messages.mc; the admin guide lists them.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "events/event_log.h"
#include "output/output_trouble.h"

namespace events {

// 100: a value or key of the configuration cannot be used. What names it and its problem.
Event ConfigurationUnusable(const std::wstring& what, DWORD code);
// 101: the program cannot be started; Path as the host resolved it.
Event ProgramCannotStart(const std::wstring& path, DWORD code);
// 102: another step of the start failed; Step says which.
Event StartStepFailed(const std::wstring& step, DWORD code);

// 103: with StopProcessTree, the job could not hold ProcessPriority's class (Priority): the
// program alone has it. Code: ERROR_NOT_ALL_ASSIGNED (the account lacks the privilege) or the
// job's refusal.
Event PriorityLeftOut(const std::wstring& path, const std::wstring& priority, DWORD code);

// 200 (error, any code but 0) or 201 (warning, 0): the program ended by itself. Code is nullopt
// when it could not be read; Ran is how long it ran, nullopt when unknown.
Event ProgramEnded(const std::wstring& path, std::optional<DWORD> code,
                   std::optional<ULONGLONG> ran_milliseconds);

// 202 (information): the program ended by itself with a code that SuccessExitCodes lists; the
// service stops cleanly.
Event ProgramFinished(const std::wstring& path, DWORD code, std::optional<ULONGLONG> ran_milliseconds);
// 203 (warning): the program ended (by itself or recycled) and ProgramRestart starts it again
// after Delay; Restarts counts this one.
Event ProgramRestarting(const std::wstring& path, std::optional<DWORD> code,
                        std::optional<ULONGLONG> ran_milliseconds, DWORD delay_milliseconds,
                        DWORD restarts);

// 300: a stop had to end the program by force after the polite steps named in Tried.
Event StopForced(const std::wstring& path, const std::wstring& tried, ULONGLONG took_milliseconds);

// 301 (information when Step is the stop command, else warning): with a stop command, which step
// of the stop closed the program, and what the command did.
Event StopStepClosed(const std::wstring& path, const std::wstring& step, bool by_command,
                     const std::wstring& command_result, ULONGLONG took_milliseconds);

// 500: the health command failed Failures times in a row, the last time as Result says; the
// program was stopped and the host ends with ExitCode.
Event HealthRecycle(const std::wstring& command, DWORD failures, const std::wstring& result,
                    const std::wstring& path, DWORD exit_code);
// 501: the program (or its tree) had CommittedBytes committed, over LimitMB.
Event MemoryRecycle(const std::wstring& path, ULONGLONG committed_bytes, DWORD limit_mb,
                    const std::wstring& scope, DWORD exit_code);
// 502: the start gate ended with Result instead of exit code 0.
Event StartGateFailed(const std::wstring& command, const std::wstring& result, DWORD exit_code);

// 503: PostStartCommand or PostStopCommand (Value) did not end with exit code 0; nothing else
// follows from it.
Event HookFailed(const std::wstring& value, const std::wstring& command, const std::wstring& result);

// 504 (information): a dump of the program (process Pid) was written to File before the host
// ended it; Why says what the host was ending it for.
Event ProgramDumped(const std::wstring& path, DWORD pid, const std::wstring& why,
                    const std::wstring& file);
// 505 (warning): the dump could not be written; Step failed with Error. The end went on.
Event ProgramDumpFailed(const std::wstring& path, DWORD pid, const std::wstring& why,
                        const std::wstring& file, const std::wstring& step, DWORD error);

// 400 to 403: output file trouble, with the troubles and dropped bytes since the last event
// about the same file (this one included).
Event OutputTrouble(const output::Trouble& trouble, unsigned long long troubles,
                    unsigned long long bytes_dropped);

// The system's text for an error code, or a note that it has none: the insert before the code.
std::wstring ErrorText(DWORD code);

}  // namespace events
