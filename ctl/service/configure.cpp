/*
 * Turns a parsed command into what the SCM and the registry store for a service: account, start
 * type, binary path, description, delayed start, recovery actions and Parameters values. Some
 * functions only compute a value; the Write functions make their changes through the
 * administration API. A failure is thrown where it happens and nothing is rolled back, so what was
 * written before it stays. Paths for the Parameters key that hold a percent sign are left as typed
 * and stored as REG_EXPAND_SZ.
 */
#include "ctl/service/configure.h"

#include "ctl/service/environment_options.h"
#include "ctl/service/nested_jobs.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/service.h"
#include "launch/argument_quoting.h"
#include "config/parameters_key.h"
#include "platform/admin_api.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

bool Is(const std::wstring& text, const wchar_t* name) { return SamePath(text, name); }

// A single percent sign is enough: 100%.txt counts too, so it is kept as typed.
bool HoldsVariables(const std::wstring& text) { return text.find(L'%') != std::wstring::npos; }

// The size is in bytes and, for text, must include the ending NUL. The where argument is used only
// in the error message.
void SetValue(HKEY key, const std::wstring& where, const wchar_t* name, DWORD type,
              const void* data, DWORD size) {
  const LSTATUS status =
      platform::Admin().RegSetValueExW(key, name, type, static_cast<const BYTE*>(data), size);
  if (status != ERROR_SUCCESS)
    FailWith(static_cast<DWORD>(status), Text("cannot write %1 in %2", name, where));
}

void SetText(HKEY key, const std::wstring& where, const wchar_t* name, const std::wstring& text) {
  // The text abc is written as (3 + 1) * 2 = 8 bytes.
  SetValue(key, where, name, HoldsVariables(text) ? REG_EXPAND_SZ : REG_SZ, text.c_str(),
           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

// Making %ROOT%\a.exe absolute before it is expanded would treat %ROOT% as a folder name under the
// current folder.
std::wstring AnchoredPath(const std::wstring& path) {
  return HoldsVariables(path) ? path : FullPath(path);
}

std::vector<const config::OptionalValue*> OnAtInstall() {
  std::vector<const config::OptionalValue*> on = {&config::kEventLog, &config::kStopOnPreshutdown,
                                                  &config::kStopCtrlC};
  // Without nested jobs, the tree's job would stop every program that makes a job of its own.
  if (SystemNestsJobs()) on.push_back(&config::kStopProcessTree);
  return on;
}

// A value that install does not switch on by itself reaches the last line and gives false, so this
// can be asked about any optional value.
bool DeclinedAtInstall(const Command& command, const config::OptionalValue& value) {
  const std::wstring_view name = value.Name;
  if (name == config::kEventLog.Name) return command.no_event_log;
  if (name == config::kStopOnPreshutdown.Name) return command.no_preshutdown;
  if (name == config::kStopCtrlC.Name) return command.no_stop_ctrl_c;
  if (name == config::kStopProcessTree.Name) return command.no_stop_process_tree;
  return false;
}

Account ResolveAccount(const std::wstring& text) {
  if (Is(text, L"LocalSystem") || Is(text, L".\\LocalSystem") || Is(text, L"NT AUTHORITY\\SYSTEM"))
    return {L"LocalSystem", false};
  if (Is(text, L"LocalService") || Is(text, L"NT AUTHORITY\\LocalService"))
    return {L"NT AUTHORITY\\LocalService", false};
  if (Is(text, L"NetworkService") || Is(text, L"NT AUTHORITY\\NetworkService"))
    return {L"NT AUTHORITY\\NetworkService", false};
  const std::wstring virtual_prefix = L"NT SERVICE\\";
  if (text.size() > virtual_prefix.size() &&
      SamePath(text.substr(0, virtual_prefix.size()), virtual_prefix))
    return {text, false, true};
  if (text.size() > 1 && text.back() == L'$') return {text, false, true};
  return {text, true};
}

DWORD StartTypeCode(StartType type) {
  switch (type) {
    case StartType::Demand:
      return SERVICE_DEMAND_START;
    case StartType::Disabled:
      return SERVICE_DISABLED;
    case StartType::Auto:
    case StartType::Delayed:
      // To the SCM a delay is not a start type but a separate setting on an automatic service,
      // which WriteDelayedStart makes.
      break;
  }
  return SERVICE_AUTO_START;
}

// The list must hold at least the path, since element 0 is read without a test; the elements after
// it are the arguments.
ApplicationValue MakeApplication(const std::vector<std::wstring>& program) {
  ApplicationValue value;
  if (program[0].find(L'"') != std::wstring::npos)
    throw UsageError(Text("a program path cannot hold a double quote: '%1'", program[0]));
  // A NUL ends the value and the command line: what follows it would be lost unseen.
  for (const auto& part : program)
    if (part.find(L'\0') != std::wstring::npos)
      throw UsageError(Text("a program path or argument cannot hold a NUL character"));
  value.program = AnchoredPath(program[0]);
  // Only the path decides the type: a percent sign in an argument alone leaves the value REG_SZ.
  value.type = HoldsVariables(value.program) ? REG_EXPAND_SZ : REG_SZ;
  // The host takes the first token with its quotes removed, as it is: no escapes in the path.
  value.text = Text("\"%1\"%2", value.program,
                    launch::JoinArguments({program.begin() + 1, program.end()}));
  return value;
}

// The quotes keep a path with spaces in one piece: without them, C:\My Tools\host.exe could be
// read as C:\My.exe with an argument.
std::wstring MakeBinaryPath(const Command& command) {
  const std::wstring host = command.host ? FullPath(*command.host) : HostBesideTool();
  if (host.find(L'"') != std::wstring::npos)
    throw UsageError(Text("a host path cannot hold a double quote"));
  if (!FileExists(host)) FailWith(ERROR_FILE_NOT_FOUND, Text("no host at %1", host));
  return Text("\"%1\"", host);
}

void WriteDescription(SC_HANDLE service, const std::wstring& description) {
  // The cast is needed because the structure's field is not const, though the call only reads the
  // text. Windows takes an empty string as a request to delete the description.
  SERVICE_DESCRIPTIONW info{const_cast<wchar_t*>(description.c_str())};
  if (!platform::Admin().ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &info))
    FailLast(L"cannot write the description");
}

void WriteDelayedStart(SC_HANDLE service, bool delayed, std::vector<std::wstring>& warnings) {
  SERVICE_DELAYED_AUTO_START_INFO info{delayed ? TRUE : FALSE};
  if (platform::Admin().ChangeServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                                              &info))
    return;
  // Read at once, before another call can replace the thread's last error.
  const DWORD error = platform::Os().GetLastError();
  if (error != ERROR_INVALID_LEVEL) FailWith(error, L"cannot write the delayed start");
  static_assert(ERROR_INVALID_LEVEL == 124, "the warning names it");
  // With no delay asked for, nothing is lost on a system that has none, so there is nothing to
  // warn of.
  if (delayed)
    warnings.push_back(Text("this system does not support a delayed start (124): the service "
                            "starts automatically at boot"));
}

void WriteRecovery(SC_HANDLE service, bool restart, DWORD restart_delay) {
  SC_ACTION action{SC_ACTION_RESTART, restart_delay};
  SERVICE_FAILURE_ACTIONSW info = {};
  info.dwResetPeriod = kResetPeriodSeconds;
  // The last action repeats for every later failure: one restart action restarts every time.
  // No actions: a count of 0 with an array given deletes the ones the service had.
  info.cActions = restart ? 1 : 0;
  // The array is given in both cases, because with a null pointer Windows ignores the count and
  // the reset period and keeps the old actions.
  info.lpsaActions = &action;
  if (!platform::Admin().ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &info))
    FailLast(L"cannot write the recovery actions");
}

void WriteParameters(const std::wstring& service, const Command& command) {
  const std::wstring path = config::ParametersKeyPath(service);
  const std::wstring where = Text("HKLM\\%1", path);
  platform::UniqueRegistryKey key;
  // The query right is for WriteProgramEnvironment, which reads the stored entries through this
  // same handle before it merges.
  const LSTATUS status = platform::Admin().RegCreateKeyExW(
      HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE | KEY_QUERY_VALUE, key.Receive());
  if (status != ERROR_SUCCESS) {
    key.Release();
    FailWith(static_cast<DWORD>(status), Text("cannot write %1", where));
  }
  // A command without a program leaves the stored Application as it is.
  if (!command.program.empty()) {
    const ApplicationValue application = MakeApplication(command.program);
    SetValue(key.Get(), where, L"Application", application.type, application.text.c_str(),
             static_cast<DWORD>((application.text.size() + 1) * sizeof(wchar_t)));
  }
  // Each setting must point at a definition here, as its name is read without a test.
  for (const auto& setting : command.values) {
    const wchar_t* name = setting.Value->Name;
    if (setting.Clear) {
      const LSTATUS removed = platform::Admin().RegDeleteValueW(key.Get(), name);
      // A value that is already gone counts as removed, so clearing it twice succeeds.
      if (removed != ERROR_SUCCESS && !config::IsNotFound(removed))
        FailWith(static_cast<DWORD>(removed), Text("cannot remove %1", name));
    } else if (setting.Value->Kind == config::ValueKind::Text) {
      // Values of the kind Text are handled as paths: logs\out.txt given in C:\app is stored as
      // C:\app\logs\out.txt.
      SetText(key.Get(), where, name, AnchoredPath(setting.Text));
    } else if (setting.Value->Kind == config::ValueKind::CommandLine) {
      SetText(key.Get(), where, name, setting.Text);  // as given, like a line typed at a prompt
    } else if (setting.Value->Kind == config::ValueKind::Checked) {
      // Written without SetText, so that a percent sign in the text does not turn the type into
      // REG_EXPAND_SZ.
      SetValue(key.Get(), where, name, REG_SZ, setting.Text.c_str(),
               static_cast<DWORD>((setting.Text.size() + 1) * sizeof(wchar_t)));
    } else {
      // The remaining kinds are stored as numbers; a REG_DWORD takes exactly 4 bytes, so Number
      // must keep that size.
      SetValue(key.Get(), where, name, REG_DWORD, &setting.Number, sizeof setting.Number);
    }
  }
  WriteProgramEnvironment(key.Get(), where, command);  // after --clear env, which it builds on
}

}  // namespace ctl
