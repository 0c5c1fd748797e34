// show: a service's configuration and the dry run of its next start.
#include <optional>

#include "ctl/dry_run.h"
#include "ctl/failure.h"
#include "ctl/output.h"
#include "ctl/service.h"
#include "ctl/verbs.h"
#include "launch/parameters_key.h"
#include "platform/admin_api.h"
#include "platform/number_text.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

void Field(const std::wstring& name, const std::wstring& value) {
  std::wstring line = L"  " + name;
  // Pads the indented name to 22 characters so that the values line up. A longer name is not cut;
  // it pushes its value to the right.
  if (line.size() < 22) line.resize(22, L' ');
  OutLine(line + L" " + value);
}

// QueryServiceConfig2W's answer for a level; nullopt with the error when the system refuses.
std::optional<std::vector<BYTE>> QueryConfig2(SC_HANDLE service, DWORD level, DWORD& error) {
  DWORD needed = 0;
  // This call has no buffer and is expected to fail; it only leaves the size of the answer in
  // needed, so its result is not looked at.
  platform::Admin().QueryServiceConfig2W(service, level, nullptr, 0, &needed);
  // When even the size is refused, 64 bytes let the second call run with a real buffer, and its
  // error is the one reported.
  std::vector<BYTE> buffer(needed ? needed : 64);
  if (!platform::Admin().QueryServiceConfig2W(service, level, buffer.data(),
                                              static_cast<DWORD>(buffer.size()), &needed)) {
    error = platform::Os().GetLastError();
    return std::nullopt;
  }
  // The strings and arrays that the structure points at lie in this same buffer. Moving the vector
  // out keeps its storage, so those pointers hold for as long as the caller keeps the result.
  return buffer;
}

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
    // Delayed start is a separate setting on top of the automatic type, so this case goes on to
    // query it below.
    case SERVICE_AUTO_START:
      break;
    default:
      return L"unknown (" + platform::DecimalText(start_type) + L")";
  }
  DWORD error = 0;
  const auto info = QueryConfig2(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, error);
  if (!info) return L"auto (whether delayed cannot be read here: " + DescribeError(error) + L")";
  const auto* delayed = reinterpret_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(info->data());
  return delayed->fDelayedAutostart ? L"delayed (auto, after the other automatic services)"
                                    : L"auto";
}

std::wstring RecoveryText(SC_HANDLE service) {
  DWORD error = 0;
  const auto info = QueryConfig2(service, SERVICE_CONFIG_FAILURE_ACTIONS, error);
  if (!info) return L"cannot be read here: " + DescribeError(error);
  const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(info->data());
  if (actions->cActions == 0) return L"none";
  // Two actions read, for example, "restart after 1000 ms, then nothing after 0 ms; count reset
  // after 86400 s". The delays are in milliseconds, the reset period in seconds.
  std::wstring text;
  for (DWORD i = 0; i < actions->cActions; ++i) {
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
      // Takes in SC_ACTION_NONE as well as a type not listed above.
      default:
        text += L"nothing";
        break;
    }
    text += L" after " + platform::DecimalText(action.Delay) + L" ms";
  }
  return text + L"; count reset after " + platform::DecimalText(actions->dwResetPeriod) + L" s";
}

std::wstring Description(SC_HANDLE service) {
  DWORD error = 0;
  const auto info = QueryConfig2(service, SERVICE_CONFIG_DESCRIPTION, error);
  if (!info) return L"cannot be read here: " + DescribeError(error);
  const auto* description = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(info->data());
  // The pointer is null for a service without a description. The text is copied into the returned
  // string before the buffer it lies in is freed.
  return description->lpDescription ? description->lpDescription : L"";
}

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
  return L"type " + platform::DecimalText(type);
}

// Every value of the Parameters key with its type and data, as stored.
void ShowParameters(const std::wstring& name) {
  const std::wstring path = launch::ParametersKeyPath(name);
  OutLine(L"Parameters (HKLM\\" + path + L")");
  platform::UniqueRegistryKey key;
  const LSTATUS status =
      platform::Os().RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.Receive());
  if (status != ERROR_SUCCESS) {
    key.Release();
    OutLine(launch::IsNotFound(status) ? L"  (no Parameters key)"
                                       : L"  " + DescribeError(static_cast<DWORD>(status)));
    return;
  }
  // The number of values is not asked for first: the loop ends at the first index that the
  // enumeration refuses.
  for (DWORD index = 0;; ++index) {
    wchar_t value_name[16384];
    // Room for the longest name the registry allows, 16383 characters and the null. The call
    // overwrites length with the name's own length, so it must be set anew in each round.
    DWORD length = 16384, type = 0;
    if (platform::Admin().RegEnumValueW(key.Get(), index, value_name, &length, &type) !=
        ERROR_SUCCESS)
      break;
    DWORD size = 0;
    platform::Os().RegQueryValueExW(key.Get(), value_name, &type, nullptr, &size);
    // A string may be stored without its null. The zeroed wchar_t after the data ends it, and a
    // value of no bytes shows as empty text.
    std::vector<BYTE> data(size + sizeof(wchar_t), 0);
    platform::Os().RegQueryValueExW(key.Get(), value_name, &type, data.data(), &size);
    std::wstring shown;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      shown = reinterpret_cast<const wchar_t*>(data.data());
    } else if (type == REG_DWORD && size == sizeof(DWORD)) {
      // Read as a number only at its full four bytes; a REG_DWORD of another size falls through to
      // the byte count, as binary data does.
      shown = platform::DecimalText(*reinterpret_cast<const DWORD*>(data.data()));
    } else {
      shown = L"(" + platform::DecimalText(size) + L" bytes)";
    }
    std::wstring label = value_name;
    if (label.size() < 18) label.resize(18, L' ');
    std::wstring type_name = TypeName(type);
    // 13 is the length of REG_EXPAND_SZ, the longest name TypeName knows, so the data column stays
    // straight for the known types.
    if (type_name.size() < 13) type_name.resize(13, L' ');
    OutLine(L"  " + label + L" " + type_name + L" " + shown);
  }
}

void ShowDryRun(const std::wstring& name) {
  const DryRun run = RunDry(name);
  OutLine(L"Next start (dry run)");
  // With an Application value but an empty program neither branch prints, and only what follows
  // them is shown.
  if (!run.has_application) {
    OutLine(L"  No Application value: the first start parameter names the program");
    OutLine(L"  (vexKeplowctl set " + name + L" -- PROGRAM ... writes one).");
  } else if (!run.program.empty()) {
    Field(L"Program", run.program);
    if (!run.tried_file.empty())
      Field(L"Program file", run.tried_file + (run.program_exists ? L" (exists)" : L" (MISSING)"));
    Field(L"Parameters", run.params.empty() ? L"(none)" : run.params);
    // Numbered from 1. The brackets make an empty argument, or a blank at either end of one,
    // visible.
    for (size_t i = 0; i < run.argv.size(); ++i)
      Field(L"Argument " + platform::DecimalText(i + 1), L"[" + run.argv[i] + L"]");
  }
  for (const auto& warning : run.warnings) OutLine(L"  WARNING: " + warning);
  // Both tests are needed: a host exit other than 0 withholds this line even when no warning came
  // with it.
  if (run.host_exit == 0 && run.warnings.empty()) OutLine(L"  No problems found.");
}

}  // namespace

// Prints the configuration first, then the stored values, then the dry run. The service is opened
// with query rights alone, so this handle cannot change it.
int Show(const Command& command) {
  UniqueService manager = OpenManager(SC_MANAGER_CONNECT);
  UniqueService service =
      OpenService(manager.Get(), command.service, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
  const ServiceConfig config = QueryConfig(service.Get());
  const SERVICE_STATUS_PROCESS status = QueryStatus(service.Get());

  OutLine(L"Service " + command.service);
  Field(L"Display name", config.display_name);
  Field(L"Description", Description(service.Get()));
  Field(L"State", StateName(status.dwCurrentState));
  Field(L"Binary path", config.binary);
  const std::wstring file = BinaryFile(config.binary);
  // Gathered while the fields are printed and written after the last of them, which keeps the
  // block of fields whole.
  std::vector<std::wstring> warnings;
  if (SamePath(file, HostBesideTool())) {
    Field(L"Host", L"this vexKeplow.exe (beside vexKeplowctl.exe)");
  } else if (IsHostFile(file)) {
    Field(L"Host", L"another vexKeplow.exe than the one beside vexKeplowctl.exe");
    warnings.push_back(L"the binary path is not this host: " + file);
  } else {
    Field(L"Host", L"not vexKeplow");
    warnings.push_back(L"the binary path is not a vexKeplow.exe: its Parameters mean nothing to " +
                       file);
  }
  // A blank in the binary path may just precede arguments, so it is not enough for a warning. The
  // file taken from the path must also hold no blank and not exist, as when C:\My Apps\host.exe is
  // cut to C:\My.
  if (!config.binary.empty() && config.binary[0] != L'"' && file.find(L' ') == std::wstring::npos &&
      config.binary.find(L' ') != std::wstring::npos && !FileExists(file))
    warnings.push_back(L"the binary path is not quoted and holds a blank");
  Field(L"Start type", StartTypeText(service.Get(), config.start_type));
  Field(L"Account", config.account.empty() ? L"LocalSystem" : config.account);
  Field(L"Recovery", RecoveryText(service.Get()));
  for (const auto& warning : warnings) OutLine(L"  WARNING: " + warning);
  ShowParameters(command.service);
  ShowDryRun(command.service);
  // Warnings do not change the result: a service with a foreign host or a missing program still
  // gives 0.
  return 0;
}

}  // namespace ctl
