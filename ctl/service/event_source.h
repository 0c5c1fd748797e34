// The service's event source: the registry key that tells Event Viewer (and the events verb)
// where the texts of the host's events are (HKLM, EventSourceKeyPath).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ctl {

std::wstring EventSourceKeyPath(const std::wstring& service);

// A source of the service's name may be another program's: programs commonly register one
// named after themselves. The tool's own source holds its marker value (RegisteredBy =
// vexKeplowctl), or, as written by earlier versions and by hand from the guide, names a
// vexKeplow.exe as its message file. The tool writes and deletes only its own.
enum class SourceOwner { None, Own, Foreign };
SourceOwner EventSourceOwner(const std::wstring& service);

// Creates or updates the tool's own source: EventMessageFile = HostFile (REG_EXPAND_SZ),
// TypesSupported = 7, the marker. Another program's source is left as it is, with a warning.
void RegisterEventSource(const std::wstring& service, const std::wstring& host_file,
                         std::vector<std::wstring>& warnings);
// Deletes the tool's own source; a key that is not there is no error. Another program's source
// stays: false then.
bool UnregisterEventSource(const std::wstring& service);
// "the event source NAME belongs to another program (its texts come from FILE)".
std::wstring ForeignSourceText(const std::wstring& service);
// EventMessageFile as stored; nullopt when the key or the value is missing.
std::optional<std::wstring> EventMessageFile(const std::wstring& service);

// For show: whether events are on, and whether the source is registered for HostFile (the
// executable the service's binary path names).
std::wstring EventLogState(const std::wstring& service);
std::wstring EventSourceState(const std::wstring& service, const std::wstring& host_file);

}  // namespace ctl
