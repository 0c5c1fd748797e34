// Writing a service's configuration: what install and set share.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ctl/cli/command.h"

namespace ctl {

struct Account {
  std::wstring scm_name;  // as the SCM takes it; "LocalSystem" for the default
  bool needs_password = false;
  // A virtual account (NT SERVICE\<name>) or a (group) managed service account (a name ending
  // in '$'): Windows keeps its password itself, and the SCM must be given none (NULL).
  bool managed = false;
};
// LocalSystem, LocalService, NetworkService (short or NT AUTHORITY\ forms), NT SERVICE\<name>
// and managed service accounts (ending in '$') need no password; every other account does.
Account ResolveAccount(const std::wstring& text);

DWORD StartTypeCode(StartType type);  // SERVICE_AUTO_START, ...

// The Application value for PROGRAM and ARGUMENTS: the program path in quotes (made absolute
// unless it holds %VARIABLES%), each argument quoted and escaped by the rules that
// CommandLineToArgvW and the C runtime split it back with. Type is REG_EXPAND_SZ when the path
// holds a '%', else REG_SZ.
struct ApplicationValue {
  std::wstring text;
  DWORD type = REG_SZ;
  std::wstring program;  // the path as written, without quotes
};
ApplicationValue MakeApplication(const std::vector<std::wstring>& program);

// The binary path for the host: quoted full path of --host, or of the vexKeplow.exe beside the
// tool. Fails with ERROR_FILE_NOT_FOUND when that file does not exist.
std::wstring MakeBinaryPath(const Command& command);

// SERVICE_CONFIG_DESCRIPTION.
void WriteDescription(SC_HANDLE service, const std::wstring& description);
// SERVICE_CONFIG_DELAYED_AUTO_START_INFO. A system that does not know the level (124) gets a
// warning, not a failure: the service then starts automatically, without the delay.
void WriteDelayedStart(SC_HANDLE service, bool delayed, std::vector<std::wstring>& warnings);
// SERVICE_CONFIG_FAILURE_ACTIONS: restart after RestartDelay ms on every failure, the count
// reset after a day; or no actions at all.
inline constexpr DWORD kDefaultRestartDelay = 5000;
inline constexpr DWORD kResetPeriodSeconds = 86400;
void WriteRecovery(SC_HANDLE service, bool restart, DWORD restart_delay);

// The switches that install (and apply, for a member left out) writes as 1 unless its command
// names them or declines them (--no-event-log, --no-preshutdown, --no-stop-ctrl-c,
// --no-stop-process-tree). StopProcessTree only on a system that nests jobs.
std::vector<const config::OptionalValue*> OnAtInstall();
bool DeclinedAtInstall(const Command& command, const config::OptionalValue& value);

// A path as the host should find it whatever its current folder: absolute, unless it holds
// %VARIABLES% to be expanded from the host's environment first.
std::wstring AnchoredPath(const std::wstring& path);

// Writes Application (when the command has a program) and the optional values, or removes
// them (Clear), in the service's Parameters key, creating it when needed.
void WriteParameters(const std::wstring& service, const Command& command);

}  // namespace ctl
