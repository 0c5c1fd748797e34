/*
 * Writes, deletes and reads the Application log's registry key for one service, with
 * EventSourceKeyPath as the single source of its path. The functions that change the key go
 * through platform::Admin() and report errors with FailWith. EventMessageFile reads through
 * platform::Os() and answers nullopt instead, so EventSourceState can describe a missing or
 * unreadable registration as a state.
 */
#include "ctl/event_source.h"

#include <windows.h>

#include "ctl/failure.h"
#include "ctl/service.h"
#include "launch/command_line.h"
#include "launch/parameters_key.h"
#include "launch/service_options.h"
#include "platform/admin_api.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace ctl {

std::wstring EventSourceKeyPath(const std::wstring& service) {
  return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + service;
}

void RegisterEventSource(const std::wstring& service, const std::wstring& host_file) {
  const std::wstring path = EventSourceKeyPath(service);
  platform::UniqueRegistryKey key;
  const LSTATUS status = platform::Admin().RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0,
                                                           KEY_SET_VALUE, key.Receive());
  if (status != ERROR_SUCCESS) {
    key.Release();
    FailWith(static_cast<DWORD>(status), L"cannot register the event source HKLM\\" + path);
  }
  // The three flags are 1, 2 and 4, together 7.
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  // The entries point into host_file and types, which outlive the loop. A registry string's size
  // is in bytes and includes the closing NUL: a path of 8 characters takes (8 + 1) * 2 = 18.
  const struct {
    const wchar_t* name;
    DWORD type;
    const void* data;
    DWORD size;
  } values[] = {
      {L"EventMessageFile", REG_EXPAND_SZ, host_file.c_str(),
       static_cast<DWORD>((host_file.size() + 1) * sizeof(wchar_t))},
      {L"TypesSupported", REG_DWORD, &types, sizeof types},
  };
  // The two writes are not one transaction: if the second fails, the first stays. Registering
  // again opens the same key and writes both values anew.
  for (const auto& value : values) {
    const LSTATUS written = platform::Admin().RegSetValueExW(
        key.Get(), value.name, value.type, static_cast<const BYTE*>(value.data), value.size);
    if (written != ERROR_SUCCESS)
      FailWith(static_cast<DWORD>(written),
               L"cannot write " + std::wstring(value.name) + L" in HKLM\\" + path);
  }
}

void UnregisterEventSource(const std::wstring& service) {
  const LSTATUS status =
      platform::Admin().RegDeleteTreeW(HKEY_LOCAL_MACHINE, EventSourceKeyPath(service).c_str());
  if (status != ERROR_SUCCESS && !launch::IsNotFound(status))
    FailWith(static_cast<DWORD>(status), L"cannot delete the event source HKLM\\" +
                                             EventSourceKeyPath(service));
}

std::optional<std::wstring> EventMessageFile(const std::wstring& service) {
  platform::UniqueRegistryKey key;
  if (platform::Os().RegOpenKeyExW(HKEY_LOCAL_MACHINE, EventSourceKeyPath(service).c_str(), 0,
                                   KEY_QUERY_VALUE, key.Receive()) != ERROR_SUCCESS) {
    key.Release();
    return std::nullopt;
  }
  DWORD type = 0, size = 0;
  // With no buffer the query returns only the type and the size in bytes, which ReadValueText then
  // takes.
  if (platform::Os().RegQueryValueExW(key.Get(), L"EventMessageFile", &type, nullptr, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::wstring text;
  if (launch::ReadValueText(key.Get(), L"EventMessageFile", size, type, text) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return std::nullopt;
  return text;
}

std::wstring EventLogState(const std::wstring& service) {
  return launch::EventLogWanted(service) ? L"on (EventLog=1): failures go to the Application log"
                                         : L"off";
}

std::wstring EventSourceState(const std::wstring& service, const std::wstring& host_file) {
  const auto file = EventMessageFile(service);
  if (!file)
    return L"not registered: Event Viewer shows the events without their texts (vexKeplowctl "
           L"set " + service + L" --event-log registers it)";
  // The stored path may hold variables such as %ProgramFiles%. They are expanded before the
  // comparison, or such a path would look like another file.
  const std::wstring expanded = launch::ExpandEnvVars(*file);
  if (SamePath(expanded, host_file)) return L"registered, texts from the service's host";
  return L"registered, but its texts come from " + expanded + L", not from the service's host " +
         L"(vexKeplowctl set " + service + L" --host PATH registers it again)";
}

}  // namespace ctl
