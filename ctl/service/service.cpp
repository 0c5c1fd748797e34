/*
 * Wraps the Service Control Manager, registry and file calls of the tool, so that callers get
 * owned handles and copied strings, and most failures end in an error text. The handle from
 * OpenManager goes into the service opens and the listing; the service handle those opens return
 * goes into the queries and the start. Queries whose answer varies in size run twice, first for
 * the size and then for the data. The retrying calls share one rule: try, look at the error, look
 * at the clock, sleep. The path functions at the end locate the host executable and recognise it
 * by name.
 */
#include "ctl/service/service.h"

#include <cwctype>
#include <initializer_list>

#include "ctl/cli/failure.h"
#include "ctl/cli/text_format.h"
#include "config/command_line.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

struct Right {
  DWORD bit;
  const wchar_t* name;
};

// A bit without a row in the table is left out of the text, so a right that a caller newly asks
// for needs a row to be named in the message.
std::wstring RightNames(DWORD access, std::initializer_list<Right> rights) {
  std::wstring names;
  for (const Right& right : rights) {
    if (!(access & right.bit)) continue;
    if (!names.empty()) names += L" | ";
    names += right.name;
  }
  return names;
}

// A refused open names the rights it asked for, which an elevated administrator can lack when
// the object's security says so.
[[noreturn]] void FailOpen(const std::wstring& what, const std::wstring& rights,
                          DWORD error = platform::Os().GetLastError()) {
  FailWith(error, error == ERROR_ACCESS_DENIED ? Text("cannot open %1 for %2", what, rights)
                                               : std::wstring());
}

// "SERVICE_QUERY_STATUS | SERVICE_STOP": the service rights in an access mask, by name.
std::wstring ServiceRightNames(DWORD access) {
  return RightNames(access, {{SERVICE_QUERY_CONFIG, L"SERVICE_QUERY_CONFIG"},
                             {SERVICE_CHANGE_CONFIG, L"SERVICE_CHANGE_CONFIG"},
                             {SERVICE_QUERY_STATUS, L"SERVICE_QUERY_STATUS"},
                             {SERVICE_START, L"SERVICE_START"},
                             {SERVICE_STOP, L"SERVICE_STOP"},
                             {DELETE, L"DELETE"}});
}

}  // namespace

UniqueService OpenManager(DWORD access) {
  UniqueService manager(platform::Admin().OpenSCManagerW(nullptr, nullptr, access));
  if (!manager) {
    if (platform::Os().GetLastError() != ERROR_ACCESS_DENIED)
      FailLast(L"cannot open the Service Control Manager");
    // Windows adds SC_MANAGER_CONNECT to each request for the manager, so the message names it
    // even when the caller did not pass it.
    FailOpen(L"the Service Control Manager",
             RightNames(access | SC_MANAGER_CONNECT,
                        {{SC_MANAGER_CONNECT, L"SC_MANAGER_CONNECT"},
                         {SC_MANAGER_CREATE_SERVICE, L"SC_MANAGER_CREATE_SERVICE"},
                         {SC_MANAGER_ENUMERATE_SERVICE, L"SC_MANAGER_ENUMERATE_SERVICE"}}));
  }
  return manager;
}

UniqueService OpenService(SC_HANDLE manager, const std::wstring& name, DWORD access) {
  UniqueService service(platform::Admin().OpenServiceW(manager, name.c_str(), access));
  if (!service) FailOpen(L"the service", ServiceRightNames(access));
  return service;
}

std::wstring ServiceKeyPath(const std::wstring& name) {
  return Text("SYSTEM\\CurrentControlSet\\Services\\%1", name);
}

namespace {

// Whether the registry holds the service's key: a service the SCM does not know yet (1060)
// although it was created. A typing mistake has no key and is not waited for.
bool ServiceKeyExists(const std::wstring& name) {
  HKEY key = nullptr;
  const LSTATUS status = platform::Admin().RegOpenKeyExW(
      HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str(), 0, KEY_QUERY_VALUE, &key);
  if (status == ERROR_SUCCESS) platform::Os().RegCloseKey(key);
  // Any failure, a refused access included, counts as no key, so the caller stops waiting instead
  // of retrying.
  return status == ERROR_SUCCESS;
}

}  // namespace

UniqueService OpenServiceRetrying(SC_HANDLE manager, const std::wstring& name, DWORD access,
                                  ULONGLONG end_tick) {
  auto& admin = platform::Admin();
  for (;;) {
    UniqueService service(admin.OpenServiceW(manager, name.c_str(), access));
    if (service) return service;
    // Saved before anything else runs: ServiceKeyExists makes system calls that can replace the
    // last error. For the same reason FailOpen gets the code passed in below rather than reading
    // it itself.
    const DWORD error = platform::Os().GetLastError();
    const bool passing = error == ERROR_SERVICE_DATABASE_LOCKED ||
                         (error == ERROR_SERVICE_DOES_NOT_EXIST && ServiceKeyExists(name));
    // The clock is read only after a failed try, so an end_tick already past still allows one try.
    // With 100 ms left, the loop sleeps its full 250 ms, tries once more and then fails.
    if (!passing || admin.GetTickCount64() >= end_tick)
      FailOpen(L"the service", ServiceRightNames(access), error);
    admin.Sleep(kScmRetryMilliseconds);
  }
}

DWORD StartServiceRetrying(SC_HANDLE service, ULONGLONG end_tick) {
  auto& admin = platform::Admin();
  for (;;) {
    if (admin.StartServiceW(service, 0, nullptr)) return 0;
    const DWORD error = platform::Os().GetLastError();
    // Only the locked database is waited for. Any other error, such as that of a service already
    // running, goes back to the caller at once.
    if (error != ERROR_SERVICE_DATABASE_LOCKED || admin.GetTickCount64() >= end_tick) return error;
    admin.Sleep(kScmRetryMilliseconds);
  }
}

std::optional<std::vector<BYTE>> QueryConfig2(SC_HANDLE service, DWORD level, DWORD& error) {
  DWORD needed = 0;
  platform::Admin().QueryServiceConfig2W(service, level, nullptr, 0, &needed);
  // The call above is expected to fail and only reports the size. If it reports none, 64 bytes let
  // the second call decide between success and the real error.
  std::vector<BYTE> buffer(needed ? needed : 64);
  if (!platform::Admin().QueryServiceConfig2W(service, level, buffer.data(),
                                              static_cast<DWORD>(buffer.size()), &needed)) {
    error = platform::Os().GetLastError();
    return std::nullopt;
  }
  // The structure at the start of the buffer holds pointers into the same buffer, so a caller must
  // keep the vector alive while it reads the strings.
  return buffer;
}

ServiceConfig QueryConfig(SC_HANDLE service) {
  DWORD needed = 0;
  platform::Admin().QueryServiceConfigW(service, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed ? needed : sizeof(QUERY_SERVICE_CONFIGW));
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!platform::Admin().QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()),
                                             &needed))
    FailLast(L"cannot read the service's configuration");
  auto text = [](const wchar_t* value) { return std::wstring(value ? value : L""); };
  std::vector<std::wstring> dependencies;
  // The names follow each other, each with its NUL, and an empty one ends the list:
  // "Tcpip\0+Group\0\0" gives "Tcpip" and "+Group". A null pointer gives no dependencies.
  for (const wchar_t* name = config->lpDependencies; name && *name; name += wcslen(name) + 1)
    dependencies.push_back(name);
  return {config->dwServiceType, config->dwStartType, text(config->lpBinaryPathName),
          text(config->lpServiceStartName), text(config->lpDisplayName), std::move(dependencies)};
}

std::vector<ServiceEntry> AllServices(SC_HANDLE manager) {
  std::vector<ServiceEntry> entries;
  DWORD resume = 0;
  for (;;) {
    std::vector<BYTE> buffer(64 * 1024);
    DWORD needed = 0, returned = 0;
    const BOOL done = platform::Admin().EnumServicesStatusExW(
        manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
        static_cast<DWORD>(buffer.size()), &needed, &returned, &resume, nullptr);
    const DWORD error = done ? 0 : platform::Os().GetLastError();
    // ERROR_MORE_DATA means a full buffer, not a failure: its entries are valid, and resume tells
    // the next call where to go on.
    if (!done && error != ERROR_MORE_DATA) FailWith(error, L"cannot list the services");
    const auto* listed = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i)
      entries.push_back({listed[i].lpServiceName, listed[i].ServiceStatusProcess.dwCurrentState});
    // A turn that brings no entry ends the loop, which could otherwise repeat without progress.
    if (done || returned == 0) break;
  }
  return entries;
}

SERVICE_STATUS_PROCESS QueryStatus(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  if (!platform::Admin().QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                              reinterpret_cast<BYTE*>(&status), sizeof status,
                                              &needed))
    FailLast(L"cannot read the service's status");
  return status;
}

const wchar_t* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return L"STOPPED";
    case SERVICE_START_PENDING:
      return L"START_PENDING";
    case SERVICE_STOP_PENDING:
      return L"STOP_PENDING";
    case SERVICE_RUNNING:
      return L"RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return L"CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return L"PAUSE_PENDING";
    case SERVICE_PAUSED:
      return L"PAUSED";
  }
  return L"UNKNOWN";
}

std::wstring HostBesideTool() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        platform::Admin().GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) FailLast(L"cannot find vexKeplowctl.exe's own folder");
    // The length leaves out the NUL, so a path that fits is shorter than the buffer. With 260
    // units, 259 is a whole path and 260 means it was cut, so the next try has 520.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // truncated: try again with room for a long path
  }
  // The slash stays, so the host's name can be appended directly.
  path.resize(path.find_last_of(L"\\/") + 1);
  return path += L"vexKeplow.exe";
}

std::wstring BinaryFile(const std::wstring& binary_path) {
  return config::ParseParam(binary_path, 0).Token;
}

bool SamePath(const std::wstring& a, const std::wstring& b) { return SamePath(a, b.c_str()); }

bool SamePath(const std::wstring& a, const wchar_t* b) {
  // Compares the texts only, by code unit and without regard to case or locale. Two spellings of
  // one file, such as a short and a long name, count as different.
  return CompareStringOrdinal(a.c_str(), -1, b, -1, TRUE) == CSTR_EQUAL;
}

bool IsHostFile(const std::wstring& file) {
  const size_t slash = file.find_last_of(L"\\/");
  return SamePath(slash == std::wstring::npos ? file : file.substr(slash + 1), L"vexKeplow.exe");
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD needed = platform::Admin().GetFullPathNameW(path.c_str(), 0, nullptr);
  if (needed == 0) FailLast(Text("cannot make '%1' a full path", path));
  // The first answer counts the NUL and the second does not: for "C:\a" they are 5 and 4, and the
  // resize below drops the extra unit.
  std::wstring full(needed, L'\0');
  const DWORD length = platform::Admin().GetFullPathNameW(path.c_str(), needed, full.data());
  // A length that is not below needed means that the path grew between the calls, as it can when
  // the current folder changes.
  if (length == 0 || length >= needed) FailLast(Text("cannot make '%1' a full path", path));
  full.resize(length);
  return full;
}

// A folder gives false, and so does a path whose attributes cannot be read for whatever reason.
bool FileExists(const std::wstring& path) {
  const DWORD attributes = platform::Admin().GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace ctl
