// One service in a scripted SCM, for the tool's waits: its state moves on with each query, and a
// clock moves only when the tool sleeps. Its Parameters key is real (the tool reads it with the
// host's code) and goes when the test ends.
#pragma once

#include <windows.h>

#include <string>

#include "config/parameters_key.h"
#include "testing/admin_double.h"
#include "testing/child_script.h"

namespace testing_support {

// A start makes the service START_PENDING; it is RUNNING after start_polls queries. The stop
// control is taken only while RUNNING (else 1061, as the SCM answers); a stop ends in STOPPED
// after stop_polls queries, never when it is negative. A RUNNING service becomes STOPPED with
// exit code 1067 after end_polls queries in that state, as Windows marks a service whose
// process ended without reporting stopped; never when it is negative.
class ScriptedScm : public AdminDouble {
 public:
  DWORD state = SERVICE_RUNNING;
  int start_polls = 0, stop_polls = -1, end_polls = -1;
  int stops_taken = 0, stops_refused = 0;
  DWORD exit_code = 0;  // dwWin32ExitCode
  ULONGLONG now = 1000000;
  // The host's process id; by default a host that is alive: this test itself.
  DWORD host_id = GetCurrentProcessId();
  // When not 0, OpenProcess of any process fails with it, as a protected host would be refused.
  DWORD open_process_error = 0;

  SC_HANDLE OpenSCManagerW(const wchar_t*, const wchar_t*, DWORD) override { return kManager; }
  // While the SCM's database is locked, as at boot: this many starts are refused with 1055
  // (ERROR_SERVICE_DATABASE_LOCKED), and this many opens do not find the service yet (1060).
  int locked_starts = 0, unknown_opens = 0;
  int start_calls = 0;
  SC_HANDLE OpenServiceW(SC_HANDLE, const wchar_t*, DWORD) override {
    if (unknown_opens > 0) {
      --unknown_opens;
      SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
      return nullptr;
    }
    return kService;
  }
  BOOL CloseServiceHandle(SC_HANDLE) override { return TRUE; }
  BOOL StartServiceW(SC_HANDLE, DWORD, const wchar_t**) override {
    ++start_calls;
    if (locked_starts > 0) {
      --locked_starts;
      SetLastError(ERROR_SERVICE_DATABASE_LOCKED);
      return FALSE;
    }
    // Windows refuses a start of a service that runs or is on its way (1056).
    if (state != SERVICE_STOPPED) {
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return FALSE;
    }
    state = SERVICE_START_PENDING;
    return TRUE;
  }
  BOOL QueryServiceStatusEx(SC_HANDLE, SC_STATUS_TYPE, BYTE* buffer, DWORD, DWORD*) override {
    if (state == SERVICE_START_PENDING && start_polls-- <= 0) state = SERVICE_RUNNING;
    if (state == SERVICE_STOP_PENDING && stop_polls >= 0 && stop_polls-- == 0)
      state = SERVICE_STOPPED;
    if (state == SERVICE_RUNNING && end_polls >= 0 && end_polls-- == 0) {
      state = SERVICE_STOPPED;
      exit_code = ERROR_PROCESS_ABORTED;
    }
    auto* status = reinterpret_cast<SERVICE_STATUS_PROCESS*>(buffer);
    *status = {};
    status->dwCurrentState = state;
    status->dwWin32ExitCode = exit_code;
    status->dwProcessId = state == SERVICE_STOPPED ? 0 : host_id;
    return TRUE;
  }
  BOOL ControlService(SC_HANDLE, DWORD, SERVICE_STATUS*) override {
    if (state != SERVICE_RUNNING) {
      ++stops_refused;
      SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
      return FALSE;
    }
    ++stops_taken;
    state = SERVICE_STOP_PENDING;
    return TRUE;
  }
  HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id) override {
    if (open_process_error != 0) {
      SetLastError(open_process_error);
      return nullptr;
    }
    return AdminDouble::OpenProcess(access, inherit, process_id);
  }
  // The wall clock: the year 1601 by default, before any file's last write.
  FILETIME system_time = {};
  void GetSystemTimeAsFileTime(FILETIME* time) override { *time = system_time; }
  ULONGLONG GetTickCount64() override { return now; }
  void Sleep(DWORD milliseconds) override { now += milliseconds; }

 private:
  const SC_HANDLE kManager = reinterpret_cast<SC_HANDLE>(0x5C01);
  const SC_HANDLE kService = reinterpret_cast<SC_HANDLE>(0x5C02);
};

// The Parameters key of a service that exists only in the script; gone when the test ends.
class ScriptedParameters {
 public:
  ScriptedParameters() : name(UniqueName(L"ctl-wait")) {
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, config::ParametersKeyPath(name).c_str(), 0, nullptr, 0,
                    KEY_SET_VALUE, nullptr, &key_, nullptr);
  }
  ~ScriptedParameters() {
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"SYSTEM\\CurrentControlSet\\Services\\" + name).c_str());
  }
  ScriptedParameters(const ScriptedParameters&) = delete;
  ScriptedParameters& operator=(const ScriptedParameters&) = delete;
  void Number(const wchar_t* value, DWORD number) {
    RegSetValueExW(key_, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof number);
  }
  void Text(const wchar_t* value, const std::wstring& text) {
    RegSetValueExW(key_, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  std::wstring name;

 private:
  HKEY key_ = nullptr;
};

}  // namespace testing_support
