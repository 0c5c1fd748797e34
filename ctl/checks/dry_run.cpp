#include "ctl/checks/dry_run.h"

#include <stdexcept>

#include "ctl/service/environment_options.h"
#include "ctl/service/nested_jobs.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/program_path.h"
#include "ctl/service/service.h"
#include "config/command_line.h"
#include "config/configuration.h"
#include "config/optional_values.h"
#include "config/parameters_key.h"
#include "config/process_priority.h"
#include "config/service_options.h"
#include "launch/program_environment.h"
#include "platform/admin_api.h"
#include "platform/number_text.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

constexpr DWORD kUnusableApplication = 0x8000FFFF;  // E_UNEXPECTED: its warning writes 0x8000FFFF

void Foresee(DryRun& run, DWORD code, const std::wstring& cause) {
  if (run.host_exit != 0) return;  // the host ends at the first problem it meets
  run.host_exit = code;
  run.cause = cause;
}

// The Application value as stored, up to its first NUL; false when there is none.
bool ReadRawApplication(const std::wstring& service, std::wstring& raw) {
  platform::UniqueRegistryKey key;
  if (platform::Os().RegOpenKeyExW(HKEY_LOCAL_MACHINE, config::ParametersKeyPath(service).c_str(),
                                   0, KEY_READ, key.Receive()) != ERROR_SUCCESS) {
    key.Release();
    return false;
  }
  DWORD type = 0, size = 0;
  if (platform::Os().RegQueryValueExW(key.Get(), L"Application", &type, nullptr, &size) !=
      ERROR_SUCCESS)
    return false;
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  if (platform::Os().RegQueryValueExW(key.Get(), L"Application", &type,
                                      reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
    return false;
  raw = data.substr(0, data.find(L'\0'));
  return true;
}

bool HasExtension(const std::wstring& path) {
  const size_t dot = path.find_last_of(L'.');
  const size_t slash = path.find_last_of(L"\\/");
  return dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
}

// An unquoted path with a blank in it: the host takes the text up to the first blank as the
// program. Flagged when that program has no extension (Windows then tries it with ".exe": the
// classic hijackable path) or when the text up to a later blank names an existing file.
void CheckUnquoted(const std::wstring& raw, const std::wstring& program, const std::wstring& params,
                   const std::wstring& what, const std::wstring& fix,
                   std::vector<std::wstring>& warnings) {
  const size_t first = raw.find_first_not_of(L" \t");
  if (first == std::wstring::npos || raw[first] == L'"' || params.empty()) return;
  bool longer_exists = false;
  for (size_t blank = raw.find(L' ', first); blank != std::wstring::npos;
       blank = raw.find(L' ', blank + 1)) {
    const std::wstring prefix = config::ExpandEnvVars(raw.substr(first, blank - first));
    if (prefix != program && (FileExists(prefix) || FileExists(prefix + L".exe")))
      longer_exists = true;
  }
  const size_t rest = raw.find_first_not_of(L" \t", raw.find(L' ', first));
  if (rest != std::wstring::npos && FileExists(config::ExpandEnvVars(raw.substr(first))))
    longer_exists = true;
  if (!longer_exists && HasExtension(program)) return;
  warnings.push_back(Text("%1 is not quoted and holds a blank: the host runs '%2', and Windows "
                          "tries the file %3; put the path in quotes (%4)",
                          what, program, FileWindowsTries(program), fix));
}

// Where Windows finds a relative program that the host starts. The host gives CreateProcessW no
// application name, so a bare name is searched in the host's folder, the host's current folder,
// the system folders, the Windows folder and PATH; a name with a folder in it is taken from the
// host's current folder alone. That folder is the host's, the system folder where the SCM starts
// every service, never the working folder: that one is only the started process's own.
std::wstring RelativeProgramWarning(const std::wstring& what, const std::wstring& program) {
  std::wstring where;
  if (program.find_first_of(L"\\/:") == std::wstring::npos)
    where = Text("Windows searches the host's folder, the host's current folder (the system "
                 "folder, where every service starts), the system folders, the Windows folder "
                 "and the service's PATH, in that order");
  else if (program[0] == L'\\' || program[0] == L'/')
    where = Text("Windows takes it from the root of the host's current drive (the system drive)");
  else if (program.size() >= 2 && program[1] == L':')
    where = Text("Windows takes it from the host's current folder on that drive (the system "
                 "folder on the system drive, the root of any other)");
  else
    where = Text("Windows takes it from the host's current folder (the system folder, where "
                 "every service starts)");
  return Text("%1 %2 is relative: %3, not from the working folder; give the full path", what,
              program, where);
}

// A command (HealthCommand, StartGateCommand, StopCommand, the hooks) as the host will split and
// start it.
CommandDryRun DryRunCommand(const wchar_t* value, const std::wstring& raw, const std::wstring& name,
                            DryRun& run) {
  CommandDryRun command;
  command.value = value;
  command.program = config::SplitCommandLine(raw, command.params);
  command.argv = SplitAsProgram(command.program, command.params);
  const std::wstring what = Text("the %1 program path", command.value);
  const bool gate = command.value == config::kStartGateCommand.Name;
  const bool stop = command.value == config::kStopCommand.Name;
  const bool post_start = command.value == config::kPostStartCommand.Name;
  const bool post_stop = command.value == config::kPostStopCommand.Name;
  const wchar_t* option = gate         ? L"--start-gate"
                          : stop       ? L"--stop-command"
                          : post_start ? L"--post-start-command"
                          : post_stop  ? L"--post-stop-command"
                                       : L"--health-command";
  CheckUnquoted(raw, command.program, command.params, what,
                Text("vexKeplowctl set %1 %2 \"\\\"PATH\\\" ...\"", name, option),
                run.warnings);
  if (IsRelativePath(command.program)) {
    run.warnings.push_back(RelativeProgramWarning(what, command.program));
    return command;
  }
  command.tried_file = FileWindowsTries(command.program);
  command.program_exists = FileExists(command.tried_file);
  if (command.program_exists) return command;
  if (gate) {
    const std::wstring text = Text(
        "the StartGateCommand file %1 does not exist: the host ends with 1068 (the gate fails)",
        command.tried_file);
    run.warnings.push_back(text);
    Foresee(run, ERROR_SERVICE_DEPENDENCY_FAIL, text);
  } else if (stop) {
    run.warnings.push_back(Text(
        "the StopCommand file %1 does not exist: each stop goes straight on to its other steps",
        command.tried_file));
  } else if (post_start || post_stop) {
    run.warnings.push_back(
        Text("the %1 file %2 does not exist: it fails each time (an event, nothing more)",
             command.value, command.tried_file));
  } else {
    run.warnings.push_back(Text("the HealthCommand file %1 does not exist: every check fails, "
                                "and the host recycles the program after HealthFailures of "
                                "them (exit code 1460)",
                                command.tried_file));
  }
  return command;
}

// The host's building of the program's environment, on this tool's environment.
void ForeseeEnvironment(const std::vector<std::wstring>& entries, DryRun& run) {
  const launch::AppliedEnvironment applied =
      launch::ApplyEnvironmentEntries(launch::HostEnvironment(), entries);
  if (applied.BadIndex != 0) {
    const std::wstring text =
        Text("%1 entry %2 %3: the host ends with 13", config::kProgramEnvironment.Name,
             platform::DecimalText(applied.BadIndex), applied.Problem);
    run.warnings.push_back(text);
    Foresee(run, ERROR_INVALID_DATA, text);
    return;
  }
  for (const auto& entry : entries) {
    EnvironmentEntry shown;
    shown.entry = entry;
    shown.name = EntryName(entry);
    shown.removed = true;
    for (const auto& variable : applied.Variables)
      if (SamePath(variable.Name, shown.name)) {
        shown.value = variable.Value;
        shown.removed = false;
      }
    if (LooksSecret(shown.name))
      run.warnings.push_back(
          Text("the environment entry %1 looks like a secret: whoever can read the Parameters "
               "key reads it (every user, unless the key is private); give the program its "
               "secret another way (a file that only the service's account can read)",
               shown.name));
    run.environment.push_back(std::move(shown));
  }
}

// The program as the host will split and start it, and its traps.
void DryRunProgram(const std::wstring& raw, DryRun& run) {
  run.argv = SplitAsProgram(run.program, run.params);
  CheckUnquoted(raw, run.program, run.params, L"the program path",
                L"vexKeplowctl set NAME -- PROGRAM ...", run.warnings);
  if (IsRelativePath(run.program)) {
    run.warnings.push_back(RelativeProgramWarning(L"the program path", run.program));
    return;
  }
  run.tried_file = FileWindowsTries(run.program);
  run.program_exists = FileExists(run.tried_file);
  if (!run.program_exists) {
    const std::wstring text = Text(
        "the program file %1 does not exist: the host ends with 2 (file not found)",
        run.tried_file);
    run.warnings.push_back(text);
    Foresee(run, ERROR_FILE_NOT_FOUND, text);
  }
}

}  // namespace

DryRun RunDry(const std::wstring& service) {
  DryRun run;
  std::wstring raw;
  run.has_application = ReadRawApplication(service, raw);
  // The host's own reading and splitting of the Application value.
  try {
    config::ReadConfiguration(service, run.program, run.params);
  } catch (const platform::EOSError& error) {
    Foresee(run, error.ErrorCode,
            DescribeError(error.ErrorCode, L"the Parameters key cannot be read"));
  } catch (const std::runtime_error&) {
    Foresee(run, kUnusableApplication,
            Text("the Application value is empty or not a string: the host ends with "
                 "0x8000FFFF"));
  }
  // The host's own reading of the optional values, in its order: after Application.
  std::vector<std::wstring> program_environment;
  std::vector<std::pair<const wchar_t*, std::wstring>> commands;  // check commands, as stored
  if (run.host_exit == 0) {
    try {
      const platform::UniqueRegistryKey key = config::OpenParametersKey(service);
      bool has_file = false;
      bool tree_job = false;
      config::OutputValuesSet output_set;
      config::TuningValuesSet tuning_set;
      // The commands, the memory limit and ProgramRestart that the tuning values need.
      config::ServiceOptions tuned;
      uint64_t affinity = 0;
      for (const auto& value : config::kOptionalValues) {
        if (!key) break;
        const config::ValueReading reading = config::ReadOptionalValue(key.Get(), value);
        if (reading.Error == 0) {
          const std::wstring_view name = value.Name;
          if (name == config::kProgramEnvironment.Name) program_environment = reading.Texts;
          if (!reading.Present) continue;
          if (value.Kind == config::ValueKind::CommandLine)
            commands.emplace_back(value.Name, reading.Text);
          std::wstring unused;  // read well: each parses
          if (name == config::kProcessAffinity.Name) {
            affinity = config::ParseAffinity(reading.Text, unused);
            run.processors = config::AffinityText(affinity);
          }
          if (name == config::kProcessPriority.Name)
            run.priority = config::PriorityName(config::ParsePriority(reading.Text, unused));
          has_file |= name == config::kOutputFile.Name || name == config::kErrorFile.Name;
          config::NotePresentValue(name, output_set, tuning_set);
          tree_job |= name == config::kStopProcessTree.Name && reading.Number == 1;
          config::TakeWeighedValue(name, reading.Text, reading.Number, tuned);
          continue;
        }
        const std::wstring text = Text("%1 %2: the host ends with %3", value.Name,
                                       reading.Problem, platform::DecimalText(reading.Error));
        run.warnings.push_back(text);
        Foresee(run, reading.Error, text);
      }
      // Values that each read well but cannot work together, checked as the host does after
      // reading them all.
      std::wstring problem = config::OutputValuesProblem(has_file, output_set);
      if (problem.empty()) problem = config::TuningValuesProblem(tuned, tuning_set);
      if (problem.empty() && affinity != 0) {
        const std::wstring missing = config::ProcessorsMissingHere(affinity);
        if (!missing.empty())
          problem = Text("%1 names %2", config::kProcessAffinity.Name, missing);
      }
      if (run.host_exit == 0 && !problem.empty()) {
        static_assert(ERROR_INVALID_DATA == 13, "the warning names it");
        const std::wstring text = Text("%1: the host ends with 13", problem);
        run.warnings.push_back(text);
        Foresee(run, ERROR_INVALID_DATA, text);
      }
      if (tree_job && !SystemNestsJobs())
        run.warnings.push_back(
            Text("StopProcessTree is on, and this system nests no jobs (before Windows 8 and "
                 "Server 2012): a program that puts its own children into a job of its own "
                 "fails with access denied (5); vexKeplowctl set %1 --stop-process-tree=0 turns "
                 "it off",
                 service));
    } catch (const platform::EOSError& error) {
      Foresee(run, error.ErrorCode,
              DescribeError(error.ErrorCode, L"the Parameters key cannot be read"));
    }
  }
  // Then the program's environment, built just before the program starts.
  if (!program_environment.empty()) ForeseeEnvironment(program_environment, run);
  if (!run.cause.empty() && run.host_exit != 0 && run.warnings.empty())
    run.warnings.push_back(run.cause);
  if (run.has_application && !run.program.empty()) DryRunProgram(raw, run);
  for (const auto& [value, raw_command] : commands)
    run.commands.push_back(DryRunCommand(value, raw_command, service, run));
  return run;
}

}  // namespace ctl
