// install and set: a new service, or changes to one.
#include <optional>

#include "ctl/service/configuration_check.h"
#include "ctl/service/configure.h"
#include "ctl/service/dependencies.h"
#include "ctl/service/event_source.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/output.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/parameters_access.h"
#include "ctl/service/password.h"
#include "ctl/service/service.h"
#include "ctl/service/service_sid.h"
#include "ctl/service/shutdown_window.h"
#include "ctl/verbs/verbs.h"
#include "ctl/checks/write_access.h"
#include "config/optional_values.h"
#include "config/parameters_key.h"
#include "platform/admin_api.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

void PrintWarnings(const std::vector<std::wstring>& warnings) {
  for (const auto& warning : warnings) ErrLine(Text("vexKeplowctl: warning: %1", warning));
}

// The accounts besides the trusted ones that may change what the service runs, as show names them.
void AddWriteAccessWarnings(const std::wstring& service, const std::wstring& host_file,
                            const std::wstring& account, std::vector<std::wstring>& warnings) {
  for (const auto& found : FindWriteAccess(service, host_file, account))
    warnings.push_back(found.Text());
}

// Undoes a service that could not be made whole: a half-configured service would start
// something other than what was asked.
void RemoveHalfMade(SC_HANDLE service, const std::wstring& name) {
  platform::Admin().DeleteService(service);
  platform::Admin().RegDeleteTreeW(HKEY_LOCAL_MACHINE, config::ParametersKeyPath(name).c_str());
  // Another program's source of the same name was never touched, and stays.
  if (EventSourceOwner(name) != SourceOwner::Foreign)
    platform::Admin().RegDeleteTreeW(HKEY_LOCAL_MACHINE, EventSourceKeyPath(name).c_str());
}

bool TurnsEventLogOn(const Command& command) {
  for (const auto& setting : command.values)
    if (Names(setting, config::kEventLog) && !setting.Clear && setting.Number == 1) return true;
  return false;
}

// The rights of the calls made on a new or opened service: ChangeServiceConfig(2) needs
// SERVICE_CHANGE_CONFIG, and failure actions that restart need SERVICE_START as well.
DWORD RecoveryRights(bool writes_restart) { return writes_restart ? SERVICE_START : 0; }

// Install turns on, unless told otherwise or given the value: the event log, the stop at
// pre-shutdown, Ctrl+C first and the whole process tree.
Command WithInstallDefaults(const Command& command) {
  Command full = command;
  for (const config::OptionalValue* value : OnAtInstall()) {
    bool given = false;
    for (const auto& setting : command.values) given |= IsFor(setting, *value);
    if (given || DeclinedAtInstall(command, *value)) continue;
    ValueSetting on;
    on.Value = value;
    on.Number = 1;
    full.values.push_back(on);
  }
  return full;
}

}  // namespace

int Install(const Command& given) {
  const Command command = WithInstallDefaults(given);
  std::vector<std::wstring> warnings;
  const std::wstring binary = MakeBinaryPath(command);
  const ApplicationValue application = MakeApplication(command.program);  // checks it early
  if (application.type == REG_SZ && !FileExists(application.program))
    warnings.push_back(Text("the program %1 does not exist (yet): a start fails until it does",
                            application.program));
  // What the host would refuse at its first start is refused before anything is made.
  if (const auto fault = FindConfigurationFault(command.values, command.env); !fault.text.empty())
    FailWith(ERROR_INVALID_DATA, fault.text);
  const Account account = ResolveAccount(command.account.value_or(L"LocalSystem"));
  const StartType start = command.start_type.value_or(StartType::Auto);

  const std::wstring dependencies = DependencyList(command.depends_on.value_or(
      std::vector<std::wstring>{}));
  UniqueService manager = OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (command.depends_on)
    WarnOfMissingDependencies(ReadDependencyStates(manager.Get(), *command.depends_on), warnings);
  Secret password;
  if (account.needs_password) password = ReadPassword(account.scm_name);
  UniqueService service(platform::Admin().CreateServiceW(
      manager.Get(), command.service.c_str(),
      command.display_name ? command.display_name->c_str() : command.service.c_str(),
      SERVICE_CHANGE_CONFIG | DELETE | RecoveryRights(!command.no_restart),
      SERVICE_WIN32_OWN_PROCESS, StartTypeCode(start), SERVICE_ERROR_NORMAL, binary.c_str(),
      nullptr, nullptr, command.depends_on ? dependencies.c_str() : nullptr,
      account.scm_name == L"LocalSystem" ? nullptr : account.scm_name.c_str(),
      account.needs_password ? password.Get() : nullptr));
  const DWORD create_error = service ? 0 : platform::Os().GetLastError();
  password.Wipe();
  if (!service) FailWith(create_error, L"cannot create the service");

  try {
    if (command.description) WriteDescription(service.Get(), *command.description);
    if (start == StartType::Delayed) WriteDelayedStart(service.Get(), true, warnings);
    if (!command.no_restart)
      WriteRecovery(service.Get(), true, command.restart_delay.value_or(kDefaultRestartDelay));
    // The service SID keeps the key readable by the service whatever account it is given later.
    const bool sid_in_token = GiveServiceSid(service.Get(), false, warnings);
    // Private before the first value is written: the arguments are never readable by all.
    MakeParametersKeyPrivate(command.service, account.scm_name, true, sid_in_token, warnings);
    WriteParameters(command.service, command);
    SizePreshutdown(service.Get(), command.service, std::nullopt, command.preshutdown_timeout,
                    warnings);
    // Registered whether or not events are on, so that turning them on later needs no more.
    RegisterEventSource(command.service, BinaryFile(binary), warnings);
  } catch (...) {
    RemoveHalfMade(service.Get(), command.service);
    throw;
  }
  AddWriteAccessWarnings(command.service, BinaryFile(binary), account.scm_name, warnings);
  PrintWarnings(warnings);
  OutLine(Text("Installed service %1: %2", command.service, binary));
  OutLine(Text("It runs: %1", application.text));
  OutLine(Text("Start it with: vexKeplowctl start %1", command.service));
  return 0;
}

int Set(const Command& command) {
  std::vector<std::wstring> warnings;
  std::optional<std::wstring> binary;
  if (command.host) binary = MakeBinaryPath(command);
  if (!command.program.empty()) {
    const ApplicationValue application = MakeApplication(command.program);
    if (application.type == REG_SZ && !FileExists(application.program))
      warnings.push_back(Text("the program %1 does not exist (yet)", application.program));
  }
  std::optional<Account> account;
  if (command.account) account = ResolveAccount(*command.account);

  UniqueService manager = OpenManager(SC_MANAGER_CONNECT);
  const bool writes_restart = command.restart_delay.has_value();
  UniqueService service =
      OpenService(manager.Get(), command.service,
                  SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG | RecoveryRights(writes_restart));
  // What the host would refuse at its next start is refused before anything changes.
  if (!command.values.empty() || !command.env.empty() || !command.unset_env.empty()) {
    const ParametersAfter after = ParametersAfterSet(command);
    if (const auto fault = FindConfigurationFault(after.values, after.environment);
        !fault.text.empty())
      FailWith(ERROR_INVALID_DATA, fault.text);
  }
  const bool changes_config =
      binary || account || command.display_name || command.start_type || command.depends_on;
  const std::wstring dependencies = DependencyList(command.depends_on.value_or(
      std::vector<std::wstring>{}));
  if (command.depends_on)
    WarnOfMissingDependencies(ReadDependencyStates(manager.Get(), *command.depends_on), warnings);
  if (changes_config) {
    Secret password;
    if (account && account->needs_password) password = ReadPassword(account->scm_name);
    const BOOL changed = platform::Admin().ChangeServiceConfigW(
        service.Get(), SERVICE_NO_CHANGE,
        command.start_type ? StartTypeCode(*command.start_type) : SERVICE_NO_CHANGE,
        SERVICE_NO_CHANGE, binary ? binary->c_str() : nullptr, nullptr, nullptr,
        command.depends_on ? dependencies.c_str() : nullptr,
        account ? account->scm_name.c_str() : nullptr,
        account && !account->managed ? password.Get() : nullptr,
        command.display_name ? command.display_name->c_str() : nullptr);
    const DWORD error = changed ? 0 : platform::Os().GetLastError();
    password.Wipe();
    if (!changed) FailWith(error, L"cannot change the service's configuration");
  }
  // Services installed before the service SID was given get it, and their key admits it.
  const bool sid_in_token = GiveServiceSid(service.Get(), true, warnings);
  if (account)
    MakeParametersKeyPrivate(command.service, account->scm_name, false, sid_in_token, warnings);
  else
    AdmitServiceSid(command.service);
  if (command.description) WriteDescription(service.Get(), *command.description);
  if (command.start_type)
    WriteDelayedStart(service.Get(), *command.start_type == StartType::Delayed, warnings);
  if (command.no_restart || command.restart_delay)
    WriteRecovery(service.Get(), !command.no_restart,
                  command.restart_delay.value_or(kDefaultRestartDelay));
  const config::ServiceOptions before = StoredStopOptions(command.service);
  if (!command.program.empty() || !command.values.empty() || !command.env.empty() ||
      !command.unset_env.empty())
    WriteParameters(command.service, command);
  if (!command.values.empty() || command.preshutdown_timeout)
    SizePreshutdown(service.Get(), command.service, before, command.preshutdown_timeout, warnings);
  const ServiceConfig config = QueryConfig(service.Get());
  // The event texts come from the service's host: they follow it, and are there once events
  // are turned on.
  if (binary)
    RegisterEventSource(command.service, BinaryFile(*binary), warnings);
  else if (TurnsEventLogOn(command))
    RegisterEventSource(command.service, BinaryFile(config.binary), warnings);
  AddWriteAccessWarnings(command.service, BinaryFile(config.binary), config.account, warnings);
  PrintWarnings(warnings);
  OutLine(Text("Changed service %1; the host reads its Parameters at the next start.",
               command.service));
  return 0;
}

}  // namespace ctl
