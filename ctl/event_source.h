// The service's event source: the registry key that tells Event Viewer (and the events verb)
// where the texts of the host's events are (HKLM, EventSourceKeyPath).
#pragma once

#include <optional>
#include <string>

namespace ctl {

std::wstring EventSourceKeyPath(const std::wstring& service);

// Creates or updates the key: EventMessageFile = HostFile (REG_EXPAND_SZ), TypesSupported = 7.
void RegisterEventSource(const std::wstring& service, const std::wstring& host_file);
// Deletes the key; a key that is not there is no error.
void UnregisterEventSource(const std::wstring& service);
// EventMessageFile as stored; nullopt when the key or the value is missing.
std::optional<std::wstring> EventMessageFile(const std::wstring& service);

// For show: whether events are on, and whether the source is registered for HostFile (the
// executable the service's binary path names).
std::wstring EventLogState(const std::wstring& service);
std::wstring EventSourceState(const std::wstring& service, const std::wstring& host_file);

}  // namespace ctl
