/*
 * Builds the events about the host and its program as plain Event values, which WriteEvent can
 * then send; nothing here touches the log. Each function fixes the severity, the message ID and
 * the order of the inserts. That order is a contract with the message text, where the first insert
 * is %1, so adding or moving one means changing the text too. Error codes are given both in words
 * and in decimal, and unknown values get words of their own so that later inserts keep their
 * places.
 */
#include "events/host_events.h"

#include "events/event_texts.h"
#include "events/messages.h"
#include "platform/os_error.h"
#include "platform/number_text.h"

namespace events {

// The fallback keeps the insert from being empty when the system has no text for the code.
std::wstring ErrorText(DWORD code) {
  std::wstring text = platform::SystemErrorText(code);
  return text.empty() ? L"no text for this code" : text;
}

namespace {

// The common form of the three start failures below: %1 is what failed, %2 the error in words and
// %3 its number. Code 5 ends up as "5" in %3.
Event Failure(DWORD id, const std::wstring& subject, DWORD code) {
  return {EVENTLOG_ERROR_TYPE, id, {subject, ErrorText(code), platform::DecimalText(code)}};
}

}  // namespace

Event ConfigurationUnusable(const std::wstring& what, DWORD code) {
  return Failure(EVENT_CONFIGURATION_UNUSABLE, what, code);
}

Event ProgramCannotStart(const std::wstring& path, DWORD code) {
  return Failure(EVENT_PROGRAM_CANNOT_START, path, code);
}

Event StartStepFailed(const std::wstring& step, DWORD code) {
  return Failure(EVENT_START_STEP_FAILED, step, code);
}

// The priority takes %2, which moves the error text and number to %3 and %4; Failure cannot be
// used for that, and it would also make this an error.
Event PriorityLeftOut(const std::wstring& path, const std::wstring& priority, DWORD code) {
  return {EVENTLOG_WARNING_TYPE, EVENT_PRIORITY_LEFT_OUT,
          {path, priority, ErrorText(code), platform::DecimalText(code)}};
}

Event ProgramEnded(const std::wstring& path, std::optional<DWORD> code,
                   std::optional<ULONGLONG> ran_milliseconds) {
  const std::wstring ran = ran_milliseconds ? DurationText(*ran_milliseconds) : L"an unknown time";
  // An unreadable exit code counts as a failure. All five inserts are still filled, as the same
  // message is used for failures with a known code.
  if (!code)
    return {EVENTLOG_ERROR_TYPE, EVENT_PROGRAM_FAILED,
            {path, ran, L"unknown", L"unknown",
             L"the host could not read the exit code and ended with E_UNEXPECTED"}};
  // An exit code of 0 is still a warning here, under an ID of its own; other codes are errors.
  // 0xC0000005 is shown as 3221225477, then in hex, then as an access violation.
  const bool success = *code == 0;
  // Choosing between the two constants yields an int, which the braces would refuse to narrow to
  // the WORD of Type without the cast.
  return {static_cast<WORD>(success ? EVENTLOG_WARNING_TYPE : EVENTLOG_ERROR_TYPE),
          success ? EVENT_PROGRAM_ENDED : EVENT_PROGRAM_FAILED,
          {path, ran, platform::DecimalText(*code), HexCode(*code), ExitCodeMeaning(*code)}};
}

// The code is not optional here, so the caller must have read it. There is no insert for its
// meaning.
Event ProgramFinished(const std::wstring& path, DWORD code,
                      std::optional<ULONGLONG> ran_milliseconds) {
  const std::wstring ran = ran_milliseconds ? DurationText(*ran_milliseconds) : L"an unknown time";
  return {EVENTLOG_INFORMATION_TYPE, EVENT_PROGRAM_FINISHED,
          {path, ran, platform::DecimalText(code), HexCode(code)}};
}

// Seven inserts, three of them drawn from the exit code and each with its own wording when it is
// missing. The delay passes through DurationText, so 1500 ms is shown as "1 s".
Event ProgramRestarting(const std::wstring& path, std::optional<DWORD> code,
                        std::optional<ULONGLONG> ran_milliseconds, DWORD delay_milliseconds,
                        DWORD restarts) {
  const std::wstring ran = ran_milliseconds ? DurationText(*ran_milliseconds) : L"an unknown time";
  return {EVENTLOG_WARNING_TYPE,
          EVENT_PROGRAM_RESTARTING,
          {path, ran, code ? platform::DecimalText(*code) : L"unknown",
           code ? HexCode(*code) : L"unknown",
           code ? ExitCodeMeaning(*code) : L"the exit code could not be read",
           DurationText(delay_milliseconds), platform::DecimalText(restarts)}};
}

Event StopForced(const std::wstring& path, const std::wstring& tried,
                 ULONGLONG took_milliseconds) {
  return {EVENTLOG_WARNING_TYPE, EVENT_STOP_FORCED, {path, tried, DurationText(took_milliseconds)}};
}

// by_command changes only the severity and is not itself an insert. The command's result goes into
// %3, ahead of the duration.
Event StopStepClosed(const std::wstring& path, const std::wstring& step, bool by_command,
                     const std::wstring& command_result, ULONGLONG took_milliseconds) {
  return {static_cast<WORD>(by_command ? EVENTLOG_INFORMATION_TYPE : EVENTLOG_WARNING_TYPE),
          EVENT_STOP_STEP_CLOSED,
          {path, step, command_result, DurationText(took_milliseconds)}};
}

// The path comes fourth, after the failure count and the last result, because the message is first
// of all about the check command.
Event HealthRecycle(const std::wstring& command, DWORD failures, const std::wstring& result,
                    const std::wstring& path, DWORD exit_code) {
  return {EVENTLOG_ERROR_TYPE,
          EVENT_HEALTH_RECYCLE,
          {command, platform::DecimalText(failures), result, path,
           platform::DecimalText(exit_code)}};
}

Event MemoryRecycle(const std::wstring& path, ULONGLONG committed_bytes, DWORD limit_mb,
                    const std::wstring& scope, DWORD exit_code) {
  // Whole megabytes are rounded down, so the exact bytes follow: 157810688 bytes appear as "150"
  // and "157810688 bytes, " plus the scope.
  constexpr ULONGLONG kMegabyte = 1024 * 1024;
  return {EVENTLOG_ERROR_TYPE,
          EVENT_MEMORY_RECYCLE,
          {path, platform::DecimalText(committed_bytes / kMegabyte),
           platform::DecimalText(committed_bytes) + L" bytes, " + scope,
           platform::DecimalText(limit_mb), platform::DecimalText(exit_code)}};
}

Event StartGateFailed(const std::wstring& command, const std::wstring& result, DWORD exit_code) {
  return {EVENTLOG_ERROR_TYPE, EVENT_START_GATE_FAILED,
          {command, result, platform::DecimalText(exit_code)}};
}

Event HookFailed(const std::wstring& value, const std::wstring& command,
                 const std::wstring& result) {
  return {EVENTLOG_WARNING_TYPE, EVENT_HOOK_FAILED, {value, command, result}};
}

// The first three inserts match those of ProgramDumpFailed; the fourth is the file here but the
// failed step there.
Event ProgramDumped(const std::wstring& path, DWORD pid, const std::wstring& why,
                    const std::wstring& file) {
  return {EVENTLOG_INFORMATION_TYPE, EVENT_PROGRAM_DUMPED,
          {path, platform::DecimalText(pid), why, file}};
}

// The inserts do not follow the parameters: the step goes before the file, so swapping the two
// would compile and produce a wrong text.
Event ProgramDumpFailed(const std::wstring& path, DWORD pid, const std::wstring& why,
                        const std::wstring& file, const std::wstring& step, DWORD error) {
  return {EVENTLOG_WARNING_TYPE,
          EVENT_PROGRAM_DUMP_FAILED,
          {path, platform::DecimalText(pid), why, step, file, ErrorText(error),
           platform::DecimalText(error)}};
}

Event OutputTrouble(const output::Trouble& trouble, unsigned long long troubles,
                    unsigned long long bytes_dropped) {
  // Rotation is the default and the checks below replace it, so a new TroubleKind without a line
  // of its own would be logged as a refused rotation.
  DWORD id = EVENT_OUTPUT_ROTATION_REFUSED;
  if (trouble.Kind == output::TroubleKind::WriteRefused) id = EVENT_OUTPUT_WRITE_REFUSED;
  if (trouble.Kind == output::TroubleKind::LinkRefused) id = EVENT_OUTPUT_LINK_REFUSED;
  if (trouble.Kind == output::TroubleKind::OldFilesUnlisted) id = EVENT_OUTPUT_OLD_FILES_UNLISTED;
  // The file and error describe a single trouble, while the last two inserts are totals handed in
  // by the caller, such as 3 troubles and 80 bytes since the last event.
  return {EVENTLOG_WARNING_TYPE,
          id,
          {trouble.File, ErrorText(trouble.Error), platform::DecimalText(trouble.Error),
           platform::DecimalText(troubles), platform::DecimalText(bytes_dropped)}};
}

}  // namespace events
