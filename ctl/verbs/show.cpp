// show: a service's configuration and the dry run of its next start.
#include <optional>

#include "ctl/service/dependencies.h"
#include "ctl/checks/dry_run.h"
#include "ctl/service/event_source.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/output.h"
#include "ctl/service/parameters_access.h"
#include "ctl/cli/report.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/service.h"
#include "ctl/service/service_sid.h"
#include "ctl/service/shutdown_window.h"
#include "ctl/verbs/verbs.h"
#include "ctl/checks/write_access.h"
#include "config/parameters_key.h"
#include "launch/stop_budget.h"
#include "platform/admin_api.h"
#include "platform/number_text.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

// Only an automatic start needs a second query, because Windows keeps the delayed flag apart from
// the start type; the other types return straight from the switch.
std::wstring StartTypeText(SC_HANDLE service, DWORD start_type) {
  switch (start_type) {
    case SERVICE_DEMAND_START:
      return L"demand";
    case SERVICE_DISABLED:
      return L"disabled";
    case SERVICE_BOOT_START:
      return L"boot";
    case SERVICE_SYSTEM_START:
      return L"system";
    // Leaves the switch for the query below.
    case SERVICE_AUTO_START:
      break;
    default:
      return Text("unknown (%1)", platform::DecimalText(start_type));
  }
  DWORD error = 0;
  const auto info = QueryConfig2(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, error);
  // A failed query still reports "auto", which the start type has already settled; only the delay
  // is left open.
  if (!info) return Text("auto (whether delayed cannot be read here: %1)", DescribeError(error));
  const auto* delayed = reinterpret_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(info->data());
  return delayed->fDelayedAutostart ? L"delayed (auto, after the other automatic services)"
                                    : L"auto";
}

// Actions are listed in the order of successive failures. A restart after 1000 ms followed by no
// action, with a reset period of 86400, reads "restart after 1000 ms, then nothing after 0 ms;
// count reset after 86400 s".
std::wstring RecoveryText(SC_HANDLE service) {
  DWORD error = 0;
  const auto info = QueryConfig2(service, SERVICE_CONFIG_FAILURE_ACTIONS, error);
  if (!info) return Text("cannot be read here: %1", DescribeError(error));
  const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(info->data());
  // Without actions the reset period has no effect, so it is not shown.
  if (actions->cActions == 0) return L"none";
  std::wstring text;
  for (DWORD i = 0; i < actions->cActions; ++i) {
    // The array lies in the buffer that info owns, so info has to outlive the loop.
    const SC_ACTION& action = actions->lpsaActions[i];
    if (!text.empty()) text += L", then ";
    switch (action.Type) {
      case SC_ACTION_RESTART:
        text += L"restart";
        break;
      case SC_ACTION_REBOOT:
        text += L"reboot";
        break;
      case SC_ACTION_RUN_COMMAND:
        text += L"run a command";
        break;
      // SC_ACTION_NONE comes here, as does a type this code does not know.
      default:
        text += L"nothing";
        break;
    }
    text += Text(" after %1 ms", platform::DecimalText(action.Delay));
  }
  // The units differ: Windows stores each delay in milliseconds but the reset period in seconds.
  return Text("%1; count reset after %2 s", text, platform::DecimalText(actions->dwResetPeriod));
}

std::wstring Description(SC_HANDLE service) {
  DWORD error = 0;
  const auto info = QueryConfig2(service, SERVICE_CONFIG_DESCRIPTION, error);
  if (!info) return Text("cannot be read here: %1", DescribeError(error));
  const auto* description = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(info->data());
  // A service without a description has a null pointer here, shown as empty text. The returned
  // string is a copy, made before info and the text inside it go away.
  return description->lpDescription ? description->lpDescription : L"";
}

// A type without a name here is shown by its number: REG_NONE gives "type 0".
std::wstring TypeName(DWORD type) {
  switch (type) {
    case REG_SZ:
      return L"REG_SZ";
    case REG_EXPAND_SZ:
      return L"REG_EXPAND_SZ";
    case REG_DWORD:
      return L"REG_DWORD";
    case REG_MULTI_SZ:
      return L"REG_MULTI_SZ";
    case REG_BINARY:
      return L"REG_BINARY";
    case REG_QWORD:
      return L"REG_QWORD";
  }
  return Text("type %1", platform::DecimalText(type));
}

// A value's data as text: strings through the host's own reader, numbers in decimal, other
// types by their size; or why it cannot be read (it may change between the queries).
// A value's data as show prints it and as --json carries it. Text goes through the host's own
// readers, so an odd byte count or a value without its NUL is read as the host reads it.
struct StoredValue {
  // One line for the console; a list of strings is joined here.
  std::wstring shown;
  // Keeps the structure that the line loses: a number stays a number and a list an array.
  json::Value value;
};

// Overwrites type with what its own queries return, so the type and data belong together even if
// the value changed after the enumeration. The caller must therefore name the type after this
// call.
StoredValue StoredData(HKEY key, const wchar_t* name, DWORD& type) {
  DWORD size = 0;
  // Without a buffer this gives just type and size, by which the branches below choose a reader.
  LSTATUS status = platform::Os().RegQueryValueExW(key, name, &type, nullptr, &size);
  StoredValue stored;
  if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // The status is not checked in the branch: whatever a failed read leaves in stored is replaced
    // at the end.
    status = config::ReadValueText(key, name, size, type, stored.shown);
    stored.value = stored.shown;
  } else if (status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(DWORD)) {
    // Only a REG_DWORD of exactly four bytes is read as a number; one of another size falls
    // through to the byte count.
    DWORD number = 0;
    // size still holds 4, so the call cannot write past number. A value that has grown since the
    // first query fails with ERROR_MORE_DATA and is reported as unreadable.
    status = platform::Os().RegQueryValueExW(key, name, &type, reinterpret_cast<BYTE*>(&number),
                                             &size);
    stored.shown = platform::DecimalText(number);
    stored.value = number;
  } else if (status == ERROR_SUCCESS && type == REG_MULTI_SZ) {
    std::vector<std::wstring> strings;
    status = config::ReadValueStrings(key, name, size, strings);
    // Made before the loop, so that an empty list is an empty array in JSON while the console says
    // "(no strings)".
    stored.value = json::Value::MakeArray();
    for (const auto& string : strings) {
      if (!stored.shown.empty()) stored.shown += L" | ";
      stored.shown += string;
      stored.value.Append(string);
    }
    if (strings.empty()) stored.shown = L"(no strings)";
  } else if (status == ERROR_SUCCESS) {
    // REG_BINARY and REG_QWORD end here too: a 64-bit number is shown as "(8 bytes)", not in
    // decimal.
    stored.shown = Text("(%1 bytes)", platform::DecimalText(size));
    stored.value = stored.shown;
  }
  // Catches a failure of the size query and of each reader alike, after the branches, so that no
  // partial data is shown.
  if (status != ERROR_SUCCESS) {
    stored.shown = Text("(cannot be read: %1)", DescribeError(static_cast<DWORD>(status)));
    stored.value = json::Value();
  }
  return stored;
}

// Every value of the Parameters key with its type and data, as stored.
void ShowParameters(Report& report, const std::wstring& name) {
  const std::wstring path = config::ParametersKeyPath(name);
  OutLine(Text("Parameters (HKLM\\%1)", path));
  json::Value listed = json::Value::MakeArray();
  platform::UniqueRegistryKey key;
  const LSTATUS status =
      platform::Os().RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.Receive());
  if (status != ERROR_SUCCESS) {
    key.Release();
    // A missing key is an ordinary state: JSON gets an empty array and no parametersError. Any
    // other failure also leaves the array empty but adds the error, which lets a reader tell the
    // two apart.
    OutLine(config::IsNotFound(status) ? std::wstring(L"  (no Parameters key)")
                                       : Text("  %1", DescribeError(static_cast<DWORD>(status))));
    report.Put(L"parameters", std::move(listed));
    if (!config::IsNotFound(status))
      report.Put(L"parametersError", DescribeError(static_cast<DWORD>(status)));
    return;
  }
  // The index goes up until the enumeration fails; the end of the list and a real error both end
  // the loop, and the values found so far are kept.
  for (DWORD index = 0;; ++index) {
    // A registry value name has at most 16383 characters, so it fits with its NUL.
    wchar_t value_name[16384];
    // Set anew on each round, because the call replaces the buffer's capacity with the length of
    // the name it found.
    DWORD length = 16384, type = 0;
    if (platform::Admin().RegEnumValueW(key.Get(), index, value_name, &length, &type) !=
        ERROR_SUCCESS)
      break;
    // Must come before TypeName below, since it may change type.
    StoredValue stored = StoredData(key.Get(), value_name, type);
    const std::wstring& shown = stored.shown;
    std::wstring label = value_name;
    // Pads short names to align the columns; a longer one is kept whole and pushes its line to the
    // right. The type column's 13 is the length of REG_EXPAND_SZ.
    if (label.size() < 18) label.resize(18, L' ');
    const std::wstring type_name = TypeName(type);
    std::wstring type_column = type_name;
    if (type_column.size() < 13) type_column.resize(13, L' ');
    OutLine(Text("  %1 %2 %3", label, type_column, shown));
    json::Value entry = json::Value::MakeObject();
    entry[L"name"] = value_name;
    entry[L"type"] = type_name;
    entry[L"data"] = std::move(stored.value);
    listed.Append(std::move(entry));
  }
  report.Put(L"parameters", std::move(listed));
}

// The worst-case stop against the time Windows gives it at shutdown.
void ShowShutdown(Report& report, SC_HANDLE service, const std::wstring& name) {
  const config::ServiceOptions options = StoredStopOptions(name);
  const DWORD worst = launch::WorstCaseStopMilliseconds(options);
  std::wstring window_text;
  // Stays empty only if the pre-shutdown time-out cannot be read. The window is then null in JSON
  // and no warning is given, as there is nothing to compare with.
  std::optional<DWORD> window;
  // The option decides which limit applies: the service's own pre-shutdown time-out, or the
  // machine-wide one for ordinary shutdown.
  if (options.StopOnPreshutdown) {
    DWORD error = 0;
    window = ReadPreshutdownTimeout(service, error);
    window_text = window ? Text("%1 (the pre-shutdown time-out)", Seconds(*window))
                         : Text("unknown: the pre-shutdown time-out cannot be read here: %1",
                                DescribeError(error));
  } else {
    window = MachineServiceKillTimeout();
    window_text =
        Text("%1 (WaitToKillServiceTimeout; StopOnPreshutdown is off)", Seconds(*window));
  }
  report.Field(L"Shutdown", Text("worst-case stop %1; window %2", Seconds(worst), window_text));
  report.Put(L"worstCaseStopMilliseconds", worst);
  report.Put(L"shutdownWindowMilliseconds", window ? json::Value(*window) : json::Value());
  // A stop that takes exactly the window passes: 20000 ms against 20000 gives no warning, 25000
  // does. The advice follows the option: raise the time-out if pre-shutdown is already on,
  // otherwise switch it on.
  if (window && worst > *window)
    report.Warning(
        Text("a stop can take %1, longer than the %2 Windows waits at shutdown: the program may "
             "be cut off mid-write (vexKeplowctl set %3 %4)",
             Seconds(worst), Seconds(*window), name,
             options.StopOnPreshutdown ? L"--preshutdown-timeout MS" : L"--stop-on-preshutdown"));
}

// Each argument on its own line, labelled "<label> N", and all of them as a JSON array.
json::Value ShowArguments(Report& report, std::wstring_view label,
                          const std::vector<std::wstring>& argv) {
  json::Value arguments = json::Value::MakeArray();
  for (size_t i = 0; i < argv.size(); ++i) {
    // Numbered from 1 for the reader, while the JSON array counts from 0. The brackets make an
    // empty argument or a blank at either end visible.
    report.Line(Text("%1 %2", label, platform::DecimalText(i + 1)), Text("[%1]", argv[i]));
    arguments.Append(argv[i]);
  }
  return arguments;
}

// Prints and fills the JSON in one pass over the result of RunDry. Besides a program to show there
// are two other cases: no Application value, which gets a hint, and an Application that yields no
// program, for which the program fields are left out.
void ShowDryRun(Report& report, const std::wstring& name) {
  const DryRun run = RunDry(name);
  OutLine(L"Next start (dry run)");
  // What is put from here on belongs to the dryRun object, until the empty section name below ends
  // it.
  report.Section(L"dryRun");
  report.Put(L"hasApplication", run.has_application);
  if (!run.has_application) {
    OutLine(L"  No Application value: the first start parameter names the program");
    OutLine(Text("  (vexKeplowctl set %1 -- PROGRAM ... writes one).", name));
  } else if (!run.program.empty()) {
    report.Field(L"Program", run.program);
    if (!run.tried_file.empty()) {
      // The shown text carries the remark on existence; the bare path is passed beside it, so that
      // the remark stays out of the data.
      report.Field(L"Program file",
                   Text("%1%2", run.tried_file, run.program_exists ? L" (exists)" : L" (MISSING)"),
                   run.tried_file);
      report.Put(L"programExists", run.program_exists);
    }
    report.Field(L"Parameters",
                 run.params.empty() ? std::wstring_view(L"(none)") : std::wstring_view(run.params),
                 run.params);
    // ShowArguments prints its lines while building the array, so this call also fixes where they
    // appear in the output.
    report.Put(L"arguments", ShowArguments(report, L"Argument", run.argv));
  }
  // As the host will set them on the program before it runs.
  if (!run.priority.empty()) report.Field(L"Priority", run.priority);
  if (!run.processors.empty()) report.Field(L"Processors", run.processors);
  // Each variable that an entry sets, as the program will see it.
  json::Value environment = json::Value::MakeArray();
  for (size_t i = 0; i < run.environment.size(); ++i) {
    const EnvironmentEntry& entry = run.environment[i];
    report.Line(Text("Environment %1", platform::DecimalText(i + 1)),
                entry.removed ? Text("%1 removed", entry.name)
                              : Text("%1=[%2]", entry.name, entry.value));
    json::Value shown = json::Value::MakeObject();
    shown[L"entry"] = entry.entry;
    shown[L"name"] = entry.name;
    // Null means the variable is removed, an empty string that it is set to nothing.
    shown[L"value"] = entry.removed ? json::Value() : json::Value(entry.value);
    environment.Append(std::move(shown));
  }
  report.Put(L"environment", std::move(environment));
  // The check commands, each as the host will start it.
  json::Value commands = json::Value::MakeArray();
  for (const CommandDryRun& command : run.commands) {
    report.Line(command.value, command.program);
    if (!command.tried_file.empty())
      report.Line(Text("%1 file", command.value),
                  Text("%1%2", command.tried_file,
                       command.program_exists ? L" (exists)" : L" (MISSING)"));
    // Labelled with the name of the value that holds the command, so that arguments of several
    // commands can be told apart.
    json::Value arguments = ShowArguments(report, Text("%1 argument", command.value), command.argv);
    json::Value shown = json::Value::MakeObject();
    shown[L"value"] = command.value;
    shown[L"program"] = command.program;
    shown[L"programFile"] = command.tried_file;
    shown[L"programExists"] = command.program_exists;
    shown[L"parameters"] = command.params;
    shown[L"arguments"] = std::move(arguments);
    commands.Append(std::move(shown));
  }
  report.Put(L"commands", std::move(commands));
  report.Put(L"hostExitCode", run.host_exit);
  report.Put(L"cause", run.cause);
  // Ends dryRun before the warnings, which are reported as those of the whole report.
  report.Section(L"");
  for (const auto& warning : run.warnings) report.Warning(warning);
  // Both conditions are needed: a start may succeed with warnings, and a non-zero exit code counts
  // as a problem even if no warning came with it.
  if (run.host_exit == 0 && run.warnings.empty()) OutLine(L"  No problems found.");
}

// Each dependency with its state; a WARNING for one that does not exist.
void ShowDependencies(Report& report, SC_HANDLE manager, const ServiceConfig& config,
                      std::vector<std::wstring>& warnings) {
  json::Value listed = json::Value::MakeArray();
  // Only the console needs this line; in JSON the empty array says the same.
  if (config.dependencies.empty()) report.Line(L"Depends on", L"(nothing)");
  const auto states = ReadDependencyStates(manager, config.dependencies);
  for (const auto& dependency : states) {
    const std::wstring state = DescribeDependency(dependency);
    report.Line(L"Depends on", Text("%1: %2", dependency.name, state));
    json::Value shown = json::Value::MakeObject();
    shown[L"name"] = dependency.name;
    shown[L"exists"] = dependency.exists;
    // A group has no single service state, a missing service has none, and an unreadable one is
    // unknown. All three give null, and the description tells which it is.
    shown[L"state"] = dependency.group || !dependency.exists || !dependency.problem.empty()
                          ? json::Value()
                          : json::Value(StateName(dependency.state));
    shown[L"description"] = state;
    listed.Append(std::move(shown));
  }
  report.Put(L"dependencies", std::move(listed));
  // Only collects: the caller prints these with its own warnings.
  WarnOfMissingDependencies(states, warnings);
}

}  // namespace

// Reads the service through query rights alone and hands one Report to each section in turn; the
// exit code is what Finish returns. The order of the calls is the order of the output.
int Show(const Command& command) {
  // Stays open beyond the opening of the service, because the dependencies are looked up through
  // it later.
  UniqueService manager = OpenManager(SC_MANAGER_CONNECT);
  UniqueService service =
      OpenService(manager.Get(), command.service, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
  const ServiceConfig config = QueryConfig(service.Get());
  const SERVICE_STATUS_PROCESS status = QueryStatus(service.Get());

  Report report(command.json, 22);
  OutLine(Text("Service %1", command.service));
  report.Put(L"service", command.service);
  report.Field(L"Display name", config.display_name);
  report.Field(L"Description", Description(service.Get()));
  report.Field(L"State", StateName(status.dwCurrentState));
  report.Field(L"Binary path", config.binary);
  const std::wstring file = BinaryFile(config.binary);
  // Gathered while the fields are printed, so that the warnings follow the fields instead of
  // breaking them up.
  std::vector<std::wstring> warnings;
  // Tested before IsHostFile, which asks only whether the file is a host at all: the one beside
  // the tool must not be reported as another.
  if (SamePath(file, HostBesideTool())) {
    report.Field(L"Host", L"this vexKeplow.exe (beside vexKeplowctl.exe)");
  } else if (IsHostFile(file)) {
    report.Field(L"Host", L"another vexKeplow.exe than the one beside vexKeplowctl.exe");
    warnings.push_back(Text("the binary path is not this host: %1", file));
  } else {
    report.Field(L"Host", L"not vexKeplow");
    warnings.push_back(
        Text("the binary path is not a vexKeplow.exe: its Parameters mean nothing to %1", file));
  }
  // Warns only if the blank really misleads. If an unquoted C:\Program Files\... is cut to
  // C:\Program, that file has no blank and does not exist, so the warning comes. An unquoted path
  // without blanks, followed by arguments, names an existing file and passes.
  if (!config.binary.empty() && config.binary[0] != L'"' && file.find(L' ') == std::wstring::npos &&
      config.binary.find(L' ') != std::wstring::npos && !FileExists(file))
    warnings.push_back(L"the binary path is not quoted and holds a blank");
  report.Field(L"Start type", StartTypeText(service.Get(), config.start_type));
  // An empty account in the configuration is shown as LocalSystem.
  report.Field(L"Account", config.account.empty() ? std::wstring_view(L"LocalSystem")
                                                   : std::wstring_view(config.account));
  DWORD sid_error = 0;
  // Kept for ShowKeyAccess below, which gets it even when it is empty because the query failed.
  const std::optional<DWORD> sid_type = ReadServiceSidType(service.Get(), sid_error);
  report.Line(L"Service SID",
              sid_type ? Text("%1: NT SERVICE\\%2%3", SidTypeName(*sid_type), command.service,
                              *sid_type == SERVICE_SID_TYPE_NONE ? L" is not in its token"
                                                                 : L" in its token")
                       : Text("cannot be read here: %1", DescribeError(sid_error)));
  // Put separately from the line above, whose sentence is for people; JSON gets the bare type
  // name, or null if it could not be read.
  report.Put(L"serviceSidType", sid_type ? json::Value(SidTypeName(*sid_type)) : json::Value());
  report.Field(L"Recovery", RecoveryText(service.Get()));
  report.Field(L"Event log", EventLogState(command.service));
  report.Field(L"Event source", EventSourceState(command.service, file));
  ShowDependencies(report, manager.Get(), config, warnings);
  // Has to follow ShowDependencies, which adds to the list; the sections after this report their
  // warnings themselves.
  for (const auto& warning : warnings) report.Warning(warning);
  ShowShutdown(report, service.Get(), command.service);
  ShowParameters(report, command.service);
  ShowKeyAccess(report, command.service, config.account, sid_type);
  ShowDryRun(report, command.service);
  ShowWriteAccess(report, FindWriteAccess(command.service, file, config.account));
  return report.Finish();
}

}  // namespace ctl
