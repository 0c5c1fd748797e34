// The optional values of a service's Parameters key beside Application: what each is called,
// what type it takes and which numbers it allows. Each one left out keeps the host's default.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "config/exit_code_list.h"
#include "config/process_priority.h"

namespace config {

enum class ValueKind {
  Switch,  // REG_DWORD, 0 or 1
  Number,  // REG_DWORD within [Min, Max]
  Text,    // REG_SZ or REG_EXPAND_SZ, %VARIABLES% expanded from the host's environment
  TextList, // REG_MULTI_SZ, its strings as stored (nothing expanded)
  // REG_SZ or REG_EXPAND_SZ, taken as stored: a command line read like Application, whose
  // %VARIABLES% are expanded in its program path only (config::SplitCommandLine)
  CommandLine,
  // REG_SZ taken whole (a NUL inside is refused, never cut) and checked by the value's Check;
  // with ListTypes also REG_EXPAND_SZ (taken as stored, nothing expanded) and REG_MULTI_SZ, whose
  // strings are read as the items of a comma list
  Checked
};

struct OptionalValue {
  const wchar_t* Name;
  ValueKind Kind;
  DWORD Min = 0;
  DWORD Max = 0;
  // Checked only: "" when the text can be used, else what is wrong with it.
  std::wstring (*Check)(std::wstring_view text) = nullptr;
  // Checked only: a list that REG_EXPAND_SZ and REG_MULTI_SZ (one item per string) carry too.
  bool ListTypes = false;
};

inline constexpr OptionalValue kWorkingDirectory{L"WorkingDirectory", ValueKind::Text};
inline constexpr OptionalValue kOutputFile{L"OutputFile", ValueKind::Text};
inline constexpr OptionalValue kErrorFile{L"ErrorFile", ValueKind::Text};
inline constexpr OptionalValue kOutputRotateBytes{L"OutputRotateBytes", ValueKind::Number, 1024,
                                                  0xFFFFFFFF};
inline constexpr OptionalValue kOutputKeepFiles{L"OutputKeepFiles", ValueKind::Number, 1, 100};
inline constexpr OptionalValue kStopCtrlC{L"StopCtrlC", ValueKind::Switch, 0, 1};
inline constexpr OptionalValue kStopProcessTree{L"StopProcessTree", ValueKind::Switch, 0, 1};
inline constexpr OptionalValue kStopTimeout{L"StopTimeout", ValueKind::Number, 100, 600000};
inline constexpr OptionalValue kStopOnPreshutdown{L"StopOnPreshutdown", ValueKind::Switch, 0, 1};
inline constexpr OptionalValue kEventLog{L"EventLog", ValueKind::Switch, 0, 1};
inline constexpr OptionalValue kProgramEnvironment{L"ProgramEnvironment", ValueKind::TextList};
inline constexpr OptionalValue kOutputTimestamps{L"OutputTimestamps", ValueKind::Switch, 0, 1};
// Up to a week.
inline constexpr OptionalValue kOutputRotateMinutes{L"OutputRotateMinutes", ValueKind::Number, 1,
                                                    10080};
inline constexpr OptionalValue kHealthCommand{L"HealthCommand", ValueKind::CommandLine};
inline constexpr OptionalValue kHealthIntervalSeconds{L"HealthIntervalSeconds", ValueKind::Number,
                                                      1, 86400};
inline constexpr OptionalValue kHealthTimeoutSeconds{L"HealthTimeoutSeconds", ValueKind::Number,
                                                     1, 3600};
inline constexpr OptionalValue kHealthFailures{L"HealthFailures", ValueKind::Number, 1, 100};
// Megabytes of private memory committed; up to 16 TiB.
inline constexpr OptionalValue kMemoryLimitMB{L"MemoryLimitMB", ValueKind::Number, 1, 16777216};
inline constexpr OptionalValue kStartGateCommand{L"StartGateCommand", ValueKind::CommandLine};
inline constexpr OptionalValue kStartGateTimeoutSeconds{L"StartGateTimeoutSeconds",
                                                        ValueKind::Number, 1, 3600};
// The program's priority class and processors (config/process_priority.h).
inline constexpr OptionalValue kProcessPriority{L"ProcessPriority", ValueKind::Checked, 0, 0,
                                                PriorityProblem};
inline constexpr OptionalValue kProcessAffinity{L"ProcessAffinity", ValueKind::Checked, 0, 0,
                                                AffinityProblem};
// Commands around the program's stop and start (host/stop_command.h, host/program_hooks.h).
inline constexpr OptionalValue kStopCommand{L"StopCommand", ValueKind::CommandLine};
inline constexpr OptionalValue kPostStartCommand{L"PostStartCommand", ValueKind::CommandLine};
inline constexpr OptionalValue kPostStopCommand{L"PostStopCommand", ValueKind::CommandLine};
inline constexpr OptionalValue kHookTimeoutSeconds{L"HookTimeoutSeconds", ValueKind::Number, 1,
                                                   3600};
// Exit codes that mean the program finished its work (config/exit_code_list.h).
inline constexpr OptionalValue kSuccessExitCodes{L"SuccessExitCodes", ValueKind::Checked, 0, 0,
                                                 ExitCodeListProblem, true};
// The program started again inside the running service after its own end or a recycle.
inline constexpr OptionalValue kProgramRestart{L"ProgramRestart", ValueKind::Switch, 0, 1};
// Milliseconds before the first restart (0: at once), doubled after each short run.
inline constexpr OptionalValue kProgramRestartDelay{L"ProgramRestartDelay", ValueKind::Number, 0,
                                                    3600000};
inline constexpr OptionalValue kProgramRestartMaxDelay{L"ProgramRestartMaxDelay",
                                                       ValueKind::Number, 0, 86400000};
// A run this long (seconds) counts as healthy: the delay and the count start over.
inline constexpr OptionalValue kProgramRestartResetSeconds{L"ProgramRestartResetSeconds",
                                                           ValueKind::Number, 1, 86400};
// Restarts in a row after short runs before the host gives up and ends as without restarts.
inline constexpr OptionalValue kProgramRestartLimit{L"ProgramRestartLimit", ValueKind::Number, 1,
                                                    10000};

// A minidump of the program before the host ends it (a recycle, or a stop's forced end), written
// into this existing folder (host/program_dump.h); with all its memory; the newest kept.
inline constexpr OptionalValue kDumpFolder{L"DumpFolder", ValueKind::Text};
inline constexpr OptionalValue kDumpFullMemory{L"DumpFullMemory", ValueKind::Switch, 0, 1};
inline constexpr OptionalValue kDumpKeepFiles{L"DumpKeepFiles", ValueKind::Number, 1, 1000};

inline constexpr OptionalValue kOptionalValues[] = {
    kWorkingDirectory, kOutputFile,        kErrorFile, kOutputRotateBytes, kOutputKeepFiles,
    kStopCtrlC,        kStopProcessTree,   kStopTimeout, kStopOnPreshutdown, kEventLog,
    kProgramEnvironment, kOutputTimestamps, kOutputRotateMinutes, kHealthCommand,
    kHealthIntervalSeconds, kHealthTimeoutSeconds, kHealthFailures, kMemoryLimitMB,
    kStartGateCommand, kStartGateTimeoutSeconds,
    kProcessPriority, kProcessAffinity,
    kStopCommand, kPostStartCommand, kPostStopCommand, kHookTimeoutSeconds,
    kSuccessExitCodes, kProgramRestart, kProgramRestartDelay, kProgramRestartMaxDelay,
    kProgramRestartResetSeconds, kProgramRestartLimit,
    kDumpFolder, kDumpFullMemory, kDumpKeepFiles};

// One value as the host reads it.
struct ValueReading {
  bool Present = false;
  DWORD Number = 0;   // Switch and Number
  std::wstring Text;  // Text, expanded; CommandLine and Checked, as stored
  std::vector<std::wstring> Texts;  // TextList, each string as stored
  // 0, or why the value cannot be used: ERROR_DATATYPE_MISMATCH for a wrong type,
  // ERROR_INVALID_DATA for a number out of range or an empty text, or the registry's own code.
  DWORD Error = 0;
  std::wstring Problem;  // that reason in words, e.g. "must be a REG_DWORD"
};

// Reads the value from an open key; never throws for a bad value (Error says so).
ValueReading ReadOptionalValue(HKEY key, const OptionalValue& value);

// "" when Number may be stored in the value, else what is wrong with it.
std::wstring CheckNumber(const OptionalValue& value, DWORD number);

// "REG_DWORD 0 or 1", "REG_DWORD from 100 to 600000", "REG_SZ or REG_EXPAND_SZ", "REG_MULTI_SZ".
std::wstring DescribeKind(const OptionalValue& value);

}  // namespace config
