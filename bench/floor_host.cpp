// The floor of the benchmark: the least a service host must do, written for the benchmark
// alone and not part of the product. It reads the same Application value, reports running,
// starts the program, and on stop posts WM_CLOSE to the program's windows, waits, terminates.
// When the program ends by itself it exits with the program's code, or with ProgramRestart 1
// starts it again at once: the least a restart inside the host costs, for the restart row.
#include <windows.h>

#include <string>

namespace {

SERVICE_STATUS_HANDLE status_handle;
HANDLE stop_requested;

void Report(DWORD state) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  SetServiceStatus(status_handle, &status);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) SetEvent(stop_requested);
  return NO_ERROR;
}

BOOL CALLBACK PostClose(HWND window, LPARAM process_id) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == static_cast<DWORD>(process_id)) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

void WINAPI ServiceMain(DWORD, wchar_t** argv) {
  status_handle = RegisterServiceCtrlHandlerExW(argv[0], Handler, nullptr);
  stop_requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const std::wstring key = std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") + argv[0] + L"\\Parameters";
  wchar_t application[32768] = {};
  DWORD size = sizeof application;
  DWORD restart = 0, restart_size = sizeof restart;
  RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ProgramRestart", RRF_RT_REG_DWORD, nullptr,
               &restart, &restart_size);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  // CreateProcessW may write into the command line: each start gets the value as read.
  const auto start = [&] {
    std::wstring command_line = application;
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &child))
      return false;
    CloseHandle(child.hThread);
    return true;
  };
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Application",
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, application,
                   &size) != ERROR_SUCCESS ||
      !start()) {
    Report(SERVICE_STOPPED);
    return;
  }
  Report(SERVICE_RUNNING);
  for (;;) {
    const HANDLE waits[2] = {stop_requested, child.hProcess};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    if (restart != 1) ExitProcess(code);
    CloseHandle(child.hProcess);
    if (!start()) ExitProcess(GetLastError());
  }
  Report(SERVICE_STOP_PENDING);
  EnumWindows(PostClose, static_cast<LPARAM>(child.dwProcessId));
  if (WaitForSingleObject(child.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 0);
  Report(SERVICE_STOPPED);
}

}  // namespace

int main() {
  wchar_t name[] = L"floor";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(GetLastError());
}
