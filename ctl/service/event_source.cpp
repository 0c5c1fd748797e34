/*
 * Looks after the registry key that links a service's events to their message texts, and describes
 * its state in words. Reads go through platform::Os(), changes through platform::Admin(). Both
 * RegisterEventSource and UnregisterEventSource ask EventSourceOwner first and stop at a Foreign
 * key. The marker that registering writes is what lets a later call recognise the key as the
 * tool's own, whatever message file it names by then.
 */
#include "ctl/service/event_source.h"

#include <windows.h>

#include "ctl/cli/failure.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/service.h"
#include "config/command_line.h"
#include "config/parameters_key.h"
#include "config/service_options.h"
#include "platform/admin_api.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

// Both texts are already stored in registries where a source was registered. If either changes,
// those keys are recognised only through their message file.
constexpr wchar_t kMarkerName[] = L"RegisteredBy";
constexpr wchar_t kMarker[] = L"vexKeplowctl";

// A text value of the source's key; nullopt when the key or the value is missing or not text.
std::optional<std::wstring> SourceText(const std::wstring& service, const wchar_t* name) {
  platform::UniqueRegistryKey key;
  if (platform::Os().RegOpenKeyExW(HKEY_LOCAL_MACHINE, EventSourceKeyPath(service).c_str(), 0,
                                   KEY_QUERY_VALUE, key.Receive()) != ERROR_SUCCESS) {
    key.Release();
    return std::nullopt;
  }
  // With no data buffer, this query only learns the type and the size, which ReadValueText then
  // takes.
  DWORD type = 0, size = 0;
  if (platform::Os().RegQueryValueExW(key.Get(), name, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring text;
  // The type is tested after the read, so a value that reads well but is, say, a REG_DWORD still
  // gives nullopt.
  if (config::ReadValueText(key.Get(), name, size, type, text) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return std::nullopt;
  return text;
}

}  // namespace

std::wstring EventSourceKeyPath(const std::wstring& service) {
  return Text("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\%1", service);
}

// Decides in a fixed order: no key is None, a key that fails to open otherwise is Foreign, the
// marker makes it Own, and failing that a message file that IsHostFile accepts does. A key with
// neither value is therefore Foreign. The handle opened here only tells these failures apart;
// SourceText opens the key again for itself.
SourceOwner EventSourceOwner(const std::wstring& service) {
  platform::UniqueRegistryKey key;
  const LSTATUS opened = platform::Os().RegOpenKeyExW(
      HKEY_LOCAL_MACHINE, EventSourceKeyPath(service).c_str(), 0, KEY_QUERY_VALUE, key.Receive());
  if (opened != ERROR_SUCCESS) {
    key.Release();
    // A key that cannot be read is not known to be the tool's: left alone.
    return config::IsNotFound(opened) ? SourceOwner::None : SourceOwner::Foreign;
  }
  const auto marker = SourceText(service, kMarkerName);
  if (marker && SamePath(*marker, kMarker)) return SourceOwner::Own;
  const auto file = EventMessageFile(service);
  return file && IsHostFile(config::ExpandEnvVars(*file)) ? SourceOwner::Own : SourceOwner::Foreign;
}

std::wstring ForeignSourceText(const std::wstring& service) {
  const auto file = EventMessageFile(service);
  return Text("the event source %1 belongs to another program%2", service,
              file ? Text(" (its texts come from %1)", *file) : std::wstring());
}

void RegisterEventSource(const std::wstring& service, const std::wstring& host_file,
                         std::vector<std::wstring>& warnings) {
  if (EventSourceOwner(service) == SourceOwner::Foreign) {
    warnings.push_back(Text("%1: left as it is; Event Viewer shows this service's events without "
                            "the host's texts",
                            ForeignSourceText(service)));
    return;
  }
  // None and Own both get here. RegCreateKeyExW opens a key that exists already, so registering
  // again simply refreshes the values.
  const std::wstring path = EventSourceKeyPath(service);
  platform::UniqueRegistryKey key;
  const LSTATUS status = platform::Admin().RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0,
                                                           KEY_SET_VALUE, key.Receive());
  if (status != ERROR_SUCCESS) {
    key.Release();
    FailWith(static_cast<DWORD>(status), Text("cannot register the event source HKLM\\%1", path));
  }
  // The three flags are 1, 2 and 4, which makes 7.
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  // Sizes are in bytes and include the terminating null, as registry text needs: a path of 10
  // characters gives (10 + 1) * 2 = 22. sizeof kMarker counts its null already: 13 * 2 = 26.
  const struct {
    const wchar_t* name;
    DWORD type;
    const void* data;
    DWORD size;
  } values[] = {
      {L"EventMessageFile", REG_EXPAND_SZ, host_file.c_str(),
       static_cast<DWORD>((host_file.size() + 1) * sizeof(wchar_t))},
      {L"TypesSupported", REG_DWORD, &types, sizeof types},
      {kMarkerName, REG_SZ, kMarker, sizeof kMarker},
  };
  // The message file goes first and the marker last. If a later write fails, the key can still be
  // recognised by its message file, provided IsHostFile accepts that path.
  for (const auto& value : values) {
    const LSTATUS written = platform::Admin().RegSetValueExW(
        key.Get(), value.name, value.type, static_cast<const BYTE*>(value.data), value.size);
    if (written != ERROR_SUCCESS)
      FailWith(static_cast<DWORD>(written), Text("cannot write %1 in HKLM\\%2", value.name, path));
  }
}

bool UnregisterEventSource(const std::wstring& service) {
  if (EventSourceOwner(service) == SourceOwner::Foreign) return false;
  // None comes this way too: the delete finds nothing, which counts as success, so true means that
  // no source of the tool's is left, not that one was deleted.
  const LSTATUS status =
      platform::Admin().RegDeleteTreeW(HKEY_LOCAL_MACHINE, EventSourceKeyPath(service).c_str());
  if (status != ERROR_SUCCESS && !config::IsNotFound(status))
    FailWith(static_cast<DWORD>(status),
             Text("cannot delete the event source HKLM\\%1", EventSourceKeyPath(service)));
  return true;
}

std::optional<std::wstring> EventMessageFile(const std::wstring& service) {
  return SourceText(service, L"EventMessageFile");
}

std::wstring EventLogState(const std::wstring& service) {
  return config::EventLogWanted(service) ? L"on (EventLog=1): failures go to the Application log"
                                         : L"off";
}

std::wstring EventSourceState(const std::wstring& service, const std::wstring& host_file) {
  if (EventSourceOwner(service) == SourceOwner::Foreign)
    return Text("%1, which vexKeplowctl leaves as it is: this service's events show without the "
                "host's texts",
                ForeignSourceText(service));
  // An empty result covers two cases: there is no key, or the marker alone made the key Own and
  // EventMessageFile is missing.
  const auto file = EventMessageFile(service);
  if (!file)
    return Text("not registered: Event Viewer shows the events without their texts (vexKeplowctl "
                "set %1 --event-log registers it)",
                service);
  // The value is stored as REG_EXPAND_SZ and may hold variables, while host_file is compared as a
  // path, so it is expanded first.
  const std::wstring expanded = config::ExpandEnvVars(*file);
  if (SamePath(expanded, host_file)) return L"registered, texts from the service's host";
  return Text("registered, but its texts come from %1, not from the service's host (vexKeplowctl "
              "set %2 --host PATH registers it again)",
              expanded, service);
}

}  // namespace ctl
