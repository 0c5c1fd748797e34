// The SCM as vexKeplowctl sees it: opening services, their configuration and status, and the
// host executable beside the tool.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/admin_api.h"
#include "platform/unique_handle.h"

namespace ctl {

using UniqueService = platform::UniqueHandle<platform::ServiceHandleTraits, SC_HANDLE>;

// Each open asks for exactly the rights of the calls made on its handle (the documentation of
// each call names them); Windows refuses a call whose handle lacks one.
UniqueService OpenManager(DWORD access);
// Fails with the SCM's code (1060 for an unknown service).
UniqueService OpenService(SC_HANDLE manager, const std::wstring& name, DWORD access);

// The SCM answers 1055 (ERROR_SERVICE_DATABASE_LOCKED) to a start while its database is locked,
// as at boot while the automatic services start, and may not know a service yet right after its
// creation (1060 while the service's key is already in the registry). Both pass: the calls below
// try again every kScmRetryMilliseconds until the tick count (GetTickCount64) reaches end_tick,
// then fail as the plain calls do. A name the registry does not know fails at once.
inline constexpr DWORD kScmRetryMilliseconds = 250;
UniqueService OpenServiceRetrying(SC_HANDLE manager, const std::wstring& name, DWORD access,
                                  ULONGLONG end_tick);
// StartServiceW without arguments; 0 or the error of the last try.
DWORD StartServiceRetrying(SC_HANDLE service, ULONGLONG end_tick);
// HKLM\SYSTEM\CurrentControlSet\Services\<name>
std::wstring ServiceKeyPath(const std::wstring& name);

struct ServiceConfig {
  DWORD type = 0;
  DWORD start_type = 0;
  std::wstring binary;
  std::wstring account;
  std::wstring display_name;
  std::vector<std::wstring> dependencies;  // services, and groups with their '+' prefix
};
ServiceConfig QueryConfig(SC_HANDLE service);
// QueryServiceConfig2W's answer for a level; nullopt with the error when the system refuses.
std::optional<std::vector<BYTE>> QueryConfig2(SC_HANDLE service, DWORD level, DWORD& error);
SERVICE_STATUS_PROCESS QueryStatus(SC_HANDLE service);
const wchar_t* StateName(DWORD state);  // "RUNNING", "STOPPED", ...

// Every Win32 service's name and state, copied out of the SCM's buffers (a manager opened with
// SC_MANAGER_ENUMERATE_SERVICE).
struct ServiceEntry {
  std::wstring name;
  DWORD state = 0;
};
std::vector<ServiceEntry> AllServices(SC_HANDLE manager);

// The full path of the vexKeplow.exe beside this tool.
std::wstring HostBesideTool();
// The executable a service's binary path names: its first token, quotes removed.
std::wstring BinaryFile(const std::wstring& binary_path);
// True when the file's name is vexKeplow.exe (any folder, any case).
bool IsHostFile(const std::wstring& file);
bool SamePath(const std::wstring& a, const std::wstring& b);
// The same against a fixed name, with no string made of it.
bool SamePath(const std::wstring& a, const wchar_t* b);

// The absolute form of a path (GetFullPathNameW, against the current folder).
std::wstring FullPath(const std::wstring& path);
bool FileExists(const std::wstring& path);

}  // namespace ctl
