// The floor of the benchmark: the least a service host must do, written for the benchmark
// alone and not part of the product. It reads the same Application value, reports running,
// starts the program, and on stop posts WM_CLOSE to the program's windows, waits, terminates.
// When the program ends by itself it exits with the program's code.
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
  wchar_t command_line[32768] = {};
  DWORD size = sizeof command_line;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Application",
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, command_line,
                   &size) != ERROR_SUCCESS ||
      !CreateProcessW(nullptr, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &child)) {
    Report(SERVICE_STOPPED);
    return;
  }
  CloseHandle(child.hThread);
  Report(SERVICE_RUNNING);
  const HANDLE waits[2] = {stop_requested, child.hProcess};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    ExitProcess(code);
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
