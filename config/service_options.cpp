/*
 * Reads a service's optional values into a ServiceOptions and fails through FailConfiguration at
 * the first one that cannot be used. Small typed readers copy a present value into its field and
 * tell whether it was there. Those answers gather in OutputValuesSet and TuningValuesSet, which
 * OutputValuesProblem and TuningValuesProblem weigh once the files, commands and switches they
 * depend on have been read. NotePresentValue and TakeWeighedValue fill the same structures one
 * name at a time, so that a caller holding single values can apply the same two rules.
 * EventLogWanted stands apart: it answers one question and never throws.
 */
#include "config/service_options.h"

#include <utility>

#include "config/exit_code_list.h"
#include "config/optional_values.h"
#include "config/parameters_key.h"
#include "config/process_priority.h"
#include "platform/win_api.h"

namespace config {

namespace {

// The value as the host will use it, or the end of the start when it cannot be used.
ValueReading Read(HKEY key, const OptionalValue& value, const std::wstring& service_name) {
  ValueReading reading = ReadOptionalValue(key, value);
  if (reading.Error != 0)
    FailConfiguration(L"the value " + std::wstring(value.Name) + L" of HKLM\\" +
                          ParametersKeyPath(service_name) + L" " + reading.Problem,
                      reading.Error);
  return reading;
}

// Returns whether the value is present. An absent one leaves field untouched, which is how the
// defaults in ServiceOptions survive; ReadNumber and ReadSwitch work the same way.
bool ReadText(HKEY key, const OptionalValue& value, const std::wstring& service_name,
              std::wstring& field) {
  ValueReading reading = Read(key, value, service_name);
  if (reading.Present) field = std::move(reading.Text);
  return reading.Present;
}

bool ReadNumber(HKEY key, const OptionalValue& value, const std::wstring& service_name,
                DWORD& field) {
  const ValueReading reading = Read(key, value, service_name);
  if (reading.Present) field = reading.Number;
  return reading.Present;
}

// A rotation value without a file to rotate is a slip the administrator wants to hear about
// (a misspelt OutputFile), not a setting to ignore.
void CheckOutputValues(const ServiceOptions& options, const OutputValuesSet& set,
                       const std::wstring& service_name) {
  // One file is enough: the rotation and timestamp values are accepted with ErrorFile alone.
  const bool has_file = !options.OutputFile.empty() || !options.ErrorFile.empty();
  const std::wstring problem = OutputValuesProblem(has_file, set);
  // The problem text must start with the value's name and a space, because it is split there to
  // insert the key's path: "OutputKeepFiles is set without ..." becomes "the value OutputKeepFiles
  // of HKLM\... is set without ...". With no space at all, the second substr would throw
  // std::out_of_range.
  if (!problem.empty())
    FailConfiguration(L"the value " + problem.substr(0, problem.find(L' ')) + L" of HKLM\\" +
                          ParametersKeyPath(service_name) + problem.substr(problem.find(L' ')),
                      ERROR_INVALID_DATA);
}

bool ReadSwitch(HKEY key, const OptionalValue& value, const std::wstring& service_name,
                bool& field) {
  const ValueReading reading = Read(key, value, service_name);
  if (reading.Present) field = reading.Number != 0;
  return reading.Present;
}

// Replaces the whole list rather than adding to it, and returns nothing because no later check
// depends on its presence.
void ReadTextList(HKEY key, const OptionalValue& value, const std::wstring& service_name,
                  std::vector<std::wstring>& field) {
  ValueReading reading = Read(key, value, service_name);
  if (reading.Present) field = std::move(reading.Texts);
}

// Values that only tune a command that is not there are, like rotation values without a file,
// a slip to hear about (a misspelt HealthCommand), not settings to ignore.
void CheckTuningHasACommand(const ServiceOptions& options, const TuningValuesSet& set,
                            const std::wstring& service_name) {
  const std::wstring problem = TuningValuesProblem(options, set);
  // Split at the first space as in CheckOutputValues, so each text from TuningValuesProblem has to
  // begin with a value's name.
  if (!problem.empty())
    FailConfiguration(L"the value " + problem.substr(0, problem.find(L' ')) + L" of HKLM\\" +
                          ParametersKeyPath(service_name) + problem.substr(problem.find(L' ')),
                      ERROR_INVALID_DATA);
}

void CheckProcessorsPresent(uint64_t wanted, const std::wstring& service_name) {
  // An empty answer also covers a machine whose processors could not be determined, so such a
  // start goes on.
  const std::wstring missing = ProcessorsMissingHere(wanted);
  if (!missing.empty())
    FailConfiguration(L"the value " + std::wstring(kProcessAffinity.Name) + L" of HKLM\\" +
                          ParametersKeyPath(service_name) + L" names " + missing,
                      ERROR_INVALID_DATA);
}

// The dumps are written when the program is in trouble: a folder that is not there is a slip to
// hear about at the start, not at the first hang.
void CheckDumpFolderExists(const std::wstring& folder, const std::wstring& service_name) {
  const DWORD attributes = platform::Os().GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  // The last error is taken before the message is built, since later calls could overwrite it. A
  // path that exists but is a file has no system error of its own and is reported as
  // ERROR_DIRECTORY.
  const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? platform::Os().GetLastError()
                                                            : ERROR_DIRECTORY;
  FailConfiguration(L"the value " + std::wstring(kDumpFolder.Name) + L" of HKLM\\" +
                        ParametersKeyPath(service_name) + L" names " + folder +
                        L", which is not an existing folder",
                    error);
}

}  // namespace

std::wstring ProcessorsMissingHere(uint64_t Wanted) {
  // The host's own process (its pseudo-handle has every right) tells which processors its
  // processor group has, and so the program's.
  DWORD_PTR own = 0, system = 0;
  // Unreadable, or no mask at all because the threads span processor groups (Windows 11 and
  // Server 2022 on more than 64 processors): the program's group is known only at its start,
  // where SetProcessAffinityMask refuses a processor it lacks.
  if (!platform::Os().GetProcessAffinityMask(::GetCurrentProcess(), &own, &system) || system == 0)
    return {};
  // The system mask is compared, not the host's own affinity, which may be narrower than what the
  // machine offers.
  return MissingProcessor(Wanted, system);
}

// Gives the first problem found, beginning with the name of the value at fault, or "" when the
// combination can be used. It touches no registry, so it needs only the flags and whether a file
// is named.
std::wstring OutputValuesProblem(bool has_file, const OutputValuesSet& set) {
  // A value for the files without a file is a slip the administrator wants to hear about (a
  // misspelt OutputFile), not a setting to ignore.
  const wchar_t* name = nullptr;
  if (!has_file) {
    if (set.RotateBytes) name = kOutputRotateBytes.Name;
    else if (set.RotateMinutes) name = kOutputRotateMinutes.Name;
    else if (set.Timestamps) name = kOutputTimestamps.Name;
    if (name != nullptr) return std::wstring(name) + L" is set without OutputFile or ErrorFile";
  }
  // Also reached without a file when OutputKeepFiles is the only value set; the message then asks
  // for a rotation value first. Either rotation trigger, by size or by age, gives the kept files a
  // meaning.
  if (set.KeepFiles && !set.RotateBytes && !set.RotateMinutes)
    return std::wstring(kOutputKeepFiles.Name) +
           L" is set without OutputRotateBytes or OutputRotateMinutes";
  return {};
}

// Weighs tuning values against the settings they tune and returns the first mismatch, in the order
// of the checks. The options must already hold the commands, the memory limit, the restart switch
// and the dump folder, or a valid combination would be reported as a mistake.
std::wstring TuningValuesProblem(const ServiceOptions& options, const TuningValuesSet& set) {
  // The interval is accepted for a health command or a memory limit, while the timeout and failure
  // count below need the command. A limit of 0 means none, as the value's range starts at 1.
  if (set.HealthInterval && options.HealthCommand.empty() && options.MemoryLimitMB == 0)
    return std::wstring(kHealthIntervalSeconds.Name) +
           L" is set without HealthCommand or MemoryLimitMB";
  // When both are set without a command, only the timeout is named.
  if ((set.HealthTimeout || set.HealthFailures) && options.HealthCommand.empty())
    return std::wstring(set.HealthTimeout ? kHealthTimeoutSeconds.Name : kHealthFailures.Name) +
           L" is set without HealthCommand";
  if (set.GateTimeout && options.StartGateCommand.empty())
    return std::wstring(kStartGateTimeoutSeconds.Name) + L" is set without StartGateCommand";
  // RestartTuning holds the name of a restart value that was found, not a flag, so the message can
  // say which one. ProgramRestart set to 0 counts like an absent switch.
  if (set.RestartTuning != nullptr && !options.ProgramRestart)
    return std::wstring(set.RestartTuning) + L" is set without ProgramRestart";
  if (set.HookTimeout && options.PostStartCommand.empty() && options.PostStopCommand.empty())
    return std::wstring(kHookTimeoutSeconds.Name) +
           L" is set without PostStartCommand or PostStopCommand";
  if (set.DumpTuning != nullptr && options.DumpFolder.empty())
    return std::wstring(set.DumpTuning) + L" is set without DumpFolder";
  return {};
}

// Records that a value is present, under the flags ReadServiceOptions sets from its own reads.
// Calls add up over the same two sets, so both must start out empty; a name that matters to
// neither rule changes nothing.
void NotePresentValue(std::wstring_view name, OutputValuesSet& output, TuningValuesSet& tuning) {
  output.RotateBytes |= name == kOutputRotateBytes.Name;
  output.KeepFiles |= name == kOutputKeepFiles.Name;
  output.Timestamps |= name == kOutputTimestamps.Name;
  output.RotateMinutes |= name == kOutputRotateMinutes.Name;
  tuning.HealthInterval |= name == kHealthIntervalSeconds.Name;
  tuning.HealthTimeout |= name == kHealthTimeoutSeconds.Name;
  tuning.HealthFailures |= name == kHealthFailures.Name;
  tuning.GateTimeout |= name == kStartGateTimeoutSeconds.Name;
  // Keeps the first restart value noted, so the order of the calls decides which name a message
  // shows. The stored pointer is the Name literal, not the caller's view, and stays valid after
  // that view is gone.
  for (const OptionalValue* value : {&kProgramRestartDelay, &kProgramRestartMaxDelay,
                                     &kProgramRestartResetSeconds, &kProgramRestartLimit})
    if (tuning.RestartTuning == nullptr && name == value->Name) tuning.RestartTuning = value->Name;
  tuning.HookTimeout |= name == kHookTimeoutSeconds.Name;
  for (const OptionalValue* value : {&kDumpFullMemory, &kDumpKeepFiles})
    if (tuning.DumpTuning == nullptr && name == value->Name) tuning.DumpTuning = value->Name;
}

// Stores just the settings that TuningValuesProblem looks at; other names are ignored. Text counts
// for the commands and the dump folder, number for the memory limit and the restart switch, and
// the argument that does not apply is not read.
void TakeWeighedValue(std::wstring_view name, const std::wstring& text, DWORD number,
                      ServiceOptions& options) {
  if (name == kHealthCommand.Name) options.HealthCommand = text;
  if (name == kStartGateCommand.Name) options.StartGateCommand = text;
  if (name == kPostStartCommand.Name) options.PostStartCommand = text;
  if (name == kPostStopCommand.Name) options.PostStopCommand = text;
  if (name == kMemoryLimitMB.Name) options.MemoryLimitMB = number;
  if (name == kProgramRestart.Name) options.ProgramRestart = number != 0;
  if (name == kDumpFolder.Name) options.DumpFolder = text;
}

// Reads and checks in a fixed order, so with several bad values the first in this order is the one
// reported. A new value that depends on another must be read before the check that weighs the two.
ServiceOptions ReadServiceOptions(const std::wstring& ServiceName) {
  ServiceOptions options;
  const platform::UniqueRegistryKey key = OpenParametersKey(ServiceName);
  // Without the key there is nothing to check either, and the defaults are returned as they stand.
  if (!key) return options;
  ReadText(key.Get(), kWorkingDirectory, ServiceName, options.WorkingDirectory);
  ReadText(key.Get(), kOutputFile, ServiceName, options.OutputFile);
  ReadText(key.Get(), kErrorFile, ServiceName, options.ErrorFile);
  OutputValuesSet output_set;
  output_set.RotateBytes =
      ReadNumber(key.Get(), kOutputRotateBytes, ServiceName, options.OutputRotateBytes);
  output_set.KeepFiles =
      ReadNumber(key.Get(), kOutputKeepFiles, ServiceName, options.OutputKeepFiles);
  bool stop_set = ReadSwitch(key.Get(), kStopCtrlC, ServiceName, options.StopCtrlC);
  // The |= operator runs each read even when stop_set is already true; joining them with || would
  // skip the remaining values and leave their fields at the defaults.
  stop_set |= ReadSwitch(key.Get(), kStopProcessTree, ServiceName, options.StopProcessTree);
  stop_set |= ReadNumber(key.Get(), kStopTimeout, ServiceName, options.StopTimeout);
  stop_set |= ReadSwitch(key.Get(), kStopOnPreshutdown, ServiceName, options.StopOnPreshutdown);
  stop_set |= ReadText(key.Get(), kStopCommand, ServiceName, options.StopCommand);
  // The post-stop command runs within the stop, which then shows its progress.
  stop_set |= ReadText(key.Get(), kPostStopCommand, ServiceName, options.PostStopCommand);
  options.StopValuesSet = stop_set;
  ReadSwitch(key.Get(), kEventLog, ServiceName, options.EventLog);
  ReadTextList(key.Get(), kProgramEnvironment, ServiceName, options.ProgramEnvironment);
  output_set.Timestamps =
      ReadSwitch(key.Get(), kOutputTimestamps, ServiceName, options.OutputTimestamps);
  output_set.RotateMinutes =
      ReadNumber(key.Get(), kOutputRotateMinutes, ServiceName, options.OutputRotateMinutes);
  // Must follow both file names and all four output flags; OutputRotateMinutes is read just above.
  CheckOutputValues(options, output_set, ServiceName);
  ReadText(key.Get(), kHealthCommand, ServiceName, options.HealthCommand);
  TuningValuesSet tuning_set;
  tuning_set.HealthInterval =
      ReadNumber(key.Get(), kHealthIntervalSeconds, ServiceName, options.HealthIntervalSeconds);
  tuning_set.HealthTimeout =
      ReadNumber(key.Get(), kHealthTimeoutSeconds, ServiceName, options.HealthTimeoutSeconds);
  tuning_set.HealthFailures =
      ReadNumber(key.Get(), kHealthFailures, ServiceName, options.HealthFailures);
  ReadNumber(key.Get(), kMemoryLimitMB, ServiceName, options.MemoryLimitMB);
  ReadText(key.Get(), kStartGateCommand, ServiceName, options.StartGateCommand);
  tuning_set.GateTimeout = ReadNumber(key.Get(), kStartGateTimeoutSeconds, ServiceName,
                                      options.StartGateTimeoutSeconds);
  ReadSwitch(key.Get(), kProgramRestart, ServiceName, options.ProgramRestart);
  const std::pair<const OptionalValue*, DWORD*> restart_tuning[] = {
      {&kProgramRestartDelay, &options.ProgramRestartDelay},
      {&kProgramRestartMaxDelay, &options.ProgramRestartMaxDelay},
      {&kProgramRestartResetSeconds, &options.ProgramRestartResetSeconds},
      {&kProgramRestartLimit, &options.ProgramRestartLimit}};
  // The read comes first in the condition, so each field is filled even after a name has been
  // recorded. With ProgramRestartDelay and ProgramRestartLimit both present, the delay is the one
  // named.
  for (const auto& [value, field] : restart_tuning)
    if (ReadNumber(key.Get(), *value, ServiceName, *field) && tuning_set.RestartTuning == nullptr)
      tuning_set.RestartTuning = value->Name;
  ReadText(key.Get(), kPostStartCommand, ServiceName, options.PostStartCommand);
  tuning_set.HookTimeout =
      ReadNumber(key.Get(), kHookTimeoutSeconds, ServiceName, options.HookTimeoutSeconds);
  // Has to come after StopValuesSet is assigned from stop_set above, which would otherwise
  // overwrite the true set here.
  if (ReadText(key.Get(), kDumpFolder, ServiceName, options.DumpFolder)) {
    CheckDumpFolderExists(options.DumpFolder, ServiceName);
    // A dump before the forced end lengthens the stop: the SCM sees its progress.
    options.StopValuesSet = true;
  }
  if (ReadSwitch(key.Get(), kDumpFullMemory, ServiceName, options.DumpFullMemory))
    tuning_set.DumpTuning = kDumpFullMemory.Name;
  // Reads before testing DumpTuning, so the count is stored even when DumpFullMemory has already
  // given its name.
  if (ReadNumber(key.Get(), kDumpKeepFiles, ServiceName, options.DumpKeepFiles) &&
      tuning_set.DumpTuning == nullptr)
    tuning_set.DumpTuning = kDumpKeepFiles.Name;
  // Placed after the last command and tuning value. It also uses PostStopCommand, read earlier
  // among the stop values, to decide whether HookTimeoutSeconds has a command to limit.
  CheckTuningHasACommand(options, tuning_set, ServiceName);
  // One buffer serves the three checked values; ReadText overwrites it whenever it returns true,
  // so nothing is carried over from one to the next.
  std::wstring text, unused;
  if (ReadText(key.Get(), kProcessPriority, ServiceName, text))
    options.ProcessPriority = ParsePriority(text, unused);  // checked by the reading
  if (ReadText(key.Get(), kProcessAffinity, ServiceName, text)) {
    options.ProcessAffinity = ParseAffinity(text, unused);
    // The text check knows only the range 0 to 63; whether this machine has the processors is
    // asked here. "8" is a valid list, yet fails on a machine that has 0-7.
    CheckProcessorsPresent(options.ProcessAffinity, ServiceName);
  }
  if (ReadText(key.Get(), kSuccessExitCodes, ServiceName, text))
    options.SuccessExitCodes = ParseExitCodeList(text, unused);  // checked by the reading
  return options;
}

// Treats each failure as "no": a missing or refused key, a bad value, even an exception. It opens
// the key itself because OpenParametersKey would throw and write to the debugger output on a
// refusal.
bool EventLogWanted(const std::wstring& ServiceName) noexcept {
  try {
    platform::UniqueRegistryKey key;
    const LSTATUS status = platform::Os().RegOpenKeyExW(
        HKEY_LOCAL_MACHINE, ParametersKeyPath(ServiceName).c_str(), 0, KEY_READ, key.Receive());
    if (status != ERROR_SUCCESS) {
      key.Release();  // nothing was opened, whatever the call left in the handle
      return false;
    }
    // Calls ReadOptionalValue directly, since Read would fail the configuration on a bad EventLog
    // value; here that value just means no event log.
    const ValueReading reading = ReadOptionalValue(key.Get(), kEventLog);
    return reading.Present && reading.Error == 0 && reading.Number == 1;
  } catch (...) {
    return false;
  }
}

}  // namespace config
