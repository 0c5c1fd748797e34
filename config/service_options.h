// What the optional values of the service's Parameters key ask of the host. With none of them
// set, every field keeps its default and the host runs its program exactly as without them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct ServiceOptions {
  std::wstring WorkingDirectory;  // empty: the host's own current folder
  std::wstring OutputFile;        // empty: standard output and error are not captured
  std::wstring ErrorFile;         // empty: standard error goes with standard output
  DWORD OutputRotateBytes = 0;    // 0: the output files never rotate
  DWORD OutputKeepFiles = 5;      // old files kept by the rotation
  bool StopCtrlC = false;         // a stop begins with Ctrl+C to the program's console
  bool StopProcessTree = false;   // the program and all it starts run in one job
  DWORD StopTimeout = 5000;       // milliseconds per wait of the stop sequence
  bool StopOnPreshutdown = false; // the pre-shutdown control stops the program too
  // True when any of the stop values (or DumpFolder) is present, even at its default: the stop
  // then reports its progress (a rising checkpoint and a wait hint per step).
  bool StopValuesSet = false;
  bool EventLog = false;          // failures are written to the Application event log
  // NAME=VALUE entries applied in order to the host's environment for the program; empty: the
  // program inherits the host's environment unchanged.
  std::vector<std::wstring> ProgramEnvironment;
  bool OutputTimestamps = false;  // each line of the output files starts with the local time
  DWORD OutputRotateMinutes = 0;  // 0: the output files never rotate by time
  // A command line run while the program runs, once per interval; exit code 0 is healthy.
  // Empty: no check. Taken as stored; its program path is expanded when it runs.
  std::wstring HealthCommand;
  DWORD HealthIntervalSeconds = 30;  // also the period of the memory check
  DWORD HealthTimeoutSeconds = 10;   // a check running longer is ended and counts as failed
  DWORD HealthFailures = 3;          // failures in a row that recycle the program
  DWORD MemoryLimitMB = 0;           // 0: no ceiling on the program's committed memory
  // A command line run before the program starts; the start goes on at exit code 0 only.
  std::wstring StartGateCommand;
  DWORD StartGateTimeoutSeconds = 60;
  // The program's priority class (NORMAL_PRIORITY_CLASS and so on); 0: not set, the program
  // starts as it would without the value.
  DWORD ProcessPriority = 0;
  // The processors of the host's processor group the program may run on; 0: not set.
  uint64_t ProcessAffinity = 0;
  // Exit codes after which the program's own end stops the service cleanly; empty: none.
  std::vector<DWORD> SuccessExitCodes;
  // The program's own end (not a success code) or a recycle starts it again inside the running
  // service, after a delay that doubles while the runs stay short.
  bool ProgramRestart = false;
  DWORD ProgramRestartDelay = 1000;      // milliseconds before the first restart
  DWORD ProgramRestartMaxDelay = 60000;  // the longest delay
  DWORD ProgramRestartResetSeconds = 60; // a run this long starts the delay and count over
  DWORD ProgramRestartLimit = 0;         // restarts in a row before giving up; 0: no limit
  // A command line that asks the program to end, run first at a stop; the program has until
  // StopTimeout after its start to end before the usual steps follow. Empty: none.
  std::wstring StopCommand;
  // Command lines run once the service is RUNNING, and once the program has ended (before the
  // host reports STOPPED or ends); each has HookTimeoutSeconds. Empty: none.
  std::wstring PostStartCommand;
  std::wstring PostStopCommand;
  DWORD HookTimeoutSeconds = 30;
  // An existing folder that gets a minidump of the program before the host ends it (a recycle,
  // a stop's forced end). Empty: no dumps, and nothing of the dump's code runs.
  std::wstring DumpFolder;
  bool DumpFullMemory = false;  // the dump holds all the program's memory
  DWORD DumpKeepFiles = 5;      // the newest dumps of the program kept in DumpFolder
};

// Which of the values about the output files are present.
struct OutputValuesSet {
  bool RotateBytes = false, KeepFiles = false, Timestamps = false, RotateMinutes = false;
};
// "" when they can work together, else the value that cannot and why, starting with its name
// ("OutputKeepFiles is set without OutputRotateBytes or OutputRotateMinutes"). Such a value
// ends the start with ERROR_INVALID_DATA.
std::wstring OutputValuesProblem(bool has_file, const OutputValuesSet& set);

// Which of the values that tune a check command are present.
struct TuningValuesSet {
  bool HealthInterval = false, HealthTimeout = false, HealthFailures = false, GateTimeout = false;
  // The first of the values that tune ProgramRestart that is present; null when none is.
  const wchar_t* RestartTuning = nullptr;
  bool HookTimeout = false;
  // The first of DumpFullMemory and DumpKeepFiles that is present; null when neither is.
  const wchar_t* DumpTuning = nullptr;
};
// "" when each present tuning value has its command (HealthIntervalSeconds may also tune the
// memory check), else the value that has none and why, starting with its name. Such a value
// ends the start with ERROR_INVALID_DATA.
std::wstring TuningValuesProblem(const ServiceOptions& options, const TuningValuesSet& set);

// Marks the value of this name in the set it belongs to, if any: the tool's dry run and its
// checks before a change see the values together as the host does.
void NotePresentValue(std::wstring_view name, OutputValuesSet& output, TuningValuesSet& tuning);

// Sets the option of this name that TuningValuesProblem weighs (the check and hook commands,
// MemoryLimitMB, ProgramRestart, DumpFolder) from a value as read or about to be written; any
// other name changes nothing. The tool's dry run and its checks before a change use it.
void TakeWeighedValue(std::wstring_view name, const std::wstring& text, DWORD number,
                      ServiceOptions& options);

// "" when every processor of Wanted is in this process's processor group (or the group cannot
// be known before the program starts), else the first one missing and those there are:
// "processor 9 is not on this machine (it has 0-7)". A start with such a ProcessAffinity ends
// with ERROR_INVALID_DATA.
std::wstring ProcessorsMissingHere(uint64_t Wanted);

// Reads the optional values of the service's Parameters key; all defaults when the key is
// missing. A value of the wrong type, out of range or otherwise unusable ends the start through
// FailConfiguration: the debugger output names the value, and the EOSError carries
// ERROR_DATATYPE_MISMATCH, ERROR_INVALID_DATA or the registry's own code.
ServiceOptions ReadServiceOptions(const std::wstring& ServiceName);

// True only when the Parameters key holds EventLog as a REG_DWORD 1. Read on its own, without
// a debugger line or an exception, so that a start that fails on another value (or before the
// values are read) can still be written to the event log.
bool EventLogWanted(const std::wstring& ServiceName) noexcept;

}  // namespace config
