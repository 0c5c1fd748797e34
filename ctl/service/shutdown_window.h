// How long a service's stop can take, and the time Windows gives it at shutdown: the default
// waits of stop, restart and remove, the pre-shutdown time-out that install and set keep in
// step with the stop values, and show's shutdown line.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "config/service_options.h"

namespace ctl {

// Added to the worst-case stop for the control's way to the host, the host's report of stopped
// and its process's end.
inline constexpr DWORD kStopMarginMilliseconds = 5000;
// What Windows gives services at shutdown without pre-shutdown when the machine does not say.
inline constexpr DWORD kDefaultServiceKillTimeout = 5000;

// The values that shape the stop, as stored now. A value the host could not use counts as
// absent (its default), and so does a key that cannot be read: the running host started with
// usable values, and a guess errs on the side of the defaults rather than failing a stop.
config::ServiceOptions StoredStopOptions(const std::wstring& service);

// The worst-case stop plus the margin, in milliseconds.
DWORD StopAllowance(const config::ServiceOptions& options);
// The same in whole seconds, rounded up: the default wait of stop, restart and remove.
DWORD DefaultStopWaitSeconds(const std::wstring& service);

// SERVICE_CONFIG_PRESHUTDOWN_INFO (SERVICE_QUERY_CONFIG to read, SERVICE_CHANGE_CONFIG to write).
std::optional<DWORD> ReadPreshutdownTimeout(SC_HANDLE service, DWORD& error);
void WritePreshutdownTimeout(SC_HANDLE service, DWORD milliseconds);

// HKLM\SYSTEM\CurrentControlSet\Control WaitToKillServiceTimeout (REG_SZ, milliseconds), or
// kDefaultServiceKillTimeout when it is absent or not a number.
DWORD MachineServiceKillTimeout();

// "11 s", "10.5 s".
std::wstring Seconds(DWORD milliseconds);

// The warning for a pre-shutdown time-out shorter than the worst-case stop; empty when it fits.
std::wstring ShortTimeoutWarning(DWORD timeout, const config::ServiceOptions& options);

// Sizes the service's pre-shutdown time-out after its Parameters were written. Before: the stop
// values as they were (set), or nullopt for a new service (install). Explicit: the time-out the
// administrator gave. Without it, a service with StopOnPreshutdown gets the worst-case stop
// plus the margin, except that set leaves a time-out alone that differs from what the tool
// would have computed from the values before: that one was given explicitly. Warns where the
// time-out cannot hold the worst-case stop, or means nothing because the host does not stop at
// pre-shutdown.
void SizePreshutdown(SC_HANDLE service, const std::wstring& name,
                     const std::optional<config::ServiceOptions>& before,
                     std::optional<DWORD> explicit_timeout, std::vector<std::wstring>& warnings);

}  // namespace ctl
