// svcprobe: what the demo asks of the SCM that Wine's sc.exe cannot show.
//   svcprobe interrogate NAME     send an interrogation and print the state it answers with
//   svcprobe children NAME        list the processes that the service's host has started
//   svcprobe wait-exit NAME MS    wait for the service's host process to end, print its exit code
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Paused and pause or continue pending states have no case here, so they print as "other".
const wchar_t* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return L"STOPPED";
    case SERVICE_START_PENDING: return L"START_PENDING";
    case SERVICE_STOP_PENDING: return L"STOP_PENDING";
    case SERVICE_RUNNING: return L"RUNNING";
    default: return L"other";
  }
}

SC_HANDLE OpenNamedService(const wchar_t* name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, name, SERVICE_ALL_ACCESS) : nullptr;
  // The service handle stays valid after the manager handle closes, so callers have only the
  // service handle to release.
  if (manager) CloseServiceHandle(manager);
  if (!service) fwprintf(stderr, L"cannot open service %ls: error %lu\n", name, GetLastError());
  return service;
}

// The zeroed status makes a failed query return 0, the same value a stopped service gives; callers
// must treat 0 as "no host".
DWORD HostProcessId(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                       sizeof status, &needed);
  return status.dwProcessId;
}

// A stopped service has no process to answer, so ControlService fails and the result is 1.
int Interrogate(SC_HANDLE service) {
  SERVICE_STATUS status = {};
  if (!ControlService(service, SERVICE_CONTROL_INTERROGATE, &status)) {
    wprintf(L"interrogation refused: error %lu\n", GetLastError());
    return 1;
  }
  wprintf(L"the host answers: %ls\n", StateName(status.dwCurrentState));
  return 0;
}

int Children(SC_HANDLE service) {
  const DWORD host = HostProcessId(service);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless dwSize holds the structure's size beforehand.
  entry.dwSize = sizeof entry;
  int found = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    // With host 0, the comparison alone would match processes whose recorded parent ID is 0 and
    // list them as children.
    if (entry.th32ParentProcessID != host || host == 0) continue;
    wprintf(L"host %lu runs child %lu: %ls\n", host, entry.th32ProcessID, entry.szExeFile);
    ++found;
  }
  CloseHandle(snapshot);
  if (found == 0) wprintf(L"no child process of host %lu\n", host);
  return 0;
}

// The process ID is read before the wait because the SCM stops reporting it once the service has
// stopped. The open handle then keeps the exit code readable after the process ends.
int WaitExit(SC_HANDLE service, DWORD milliseconds) {
  const DWORD host = HostProcessId(service);
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, host);
  if (!process) {
    wprintf(L"host process %lu cannot be opened: error %lu\n", host, GetLastError());
    return 1;
  }
  if (WaitForSingleObject(process, milliseconds) != WAIT_OBJECT_0) {
    wprintf(L"host process %lu still runs after %lu ms\n", host, milliseconds);
    CloseHandle(process);
    return 1;
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  // Hexadecimal makes NTSTATUS codes recognisable: 3221225477 prints as 0xC0000005, an access
  // violation.
  wprintf(L"host process %lu ended with exit code %lu (0x%08lX)\n", host, code, code);
  CloseHandle(process);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    fwprintf(stderr, L"usage: svcprobe interrogate|children|wait-exit NAME [MS]\n");
    return 2;
  }
  SC_HANDLE service = OpenNamedService(argv[2]);
  if (!service) return 1;
  const std::wstring command = argv[1];
  // An unknown command leaves 2, the usage error's code, but only if the service opened; otherwise
  // 1 was already returned. For wait-exit, a missing MS means 30000, while non-numeric text parses
  // as 0 and checks without waiting.
  int result = 2;
  if (command == L"interrogate") result = Interrogate(service);
  else if (command == L"children") result = Children(service);
  else if (command == L"wait-exit") result = WaitExit(service, argc > 3 ? wcstoul(argv[3], nullptr, 10) : 30000);
  fflush(stdout);
  CloseServiceHandle(service);
  return result;
}
