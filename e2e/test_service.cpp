/*
 * Installs a service in the SCM under a unique name, fills its Parameters key, starts it and
 * follows the host process to its end. A failed step in the constructor is recorded as a test
 * failure and leaves the handle empty. The setters all write through SetValueData. Start must
 * succeed before WaitForHostExit can return an exit code, because it opens the process handle that
 * the waits and the destructor use.
 */
#include "e2e/test_service.h"

#include <gtest/gtest.h>

#include "testing/child_script.h"

namespace e2e {
namespace {

// Shared by SetValueData and the destructor, so the key removed at the end is the one that was
// written.
std::wstring ParametersKey(const std::wstring& name) {
  return L"SYSTEM\\CurrentControlSet\\Services\\" + name + L"\\Parameters";
}

}  // namespace

TestService::TestService(const std::wstring& stem)
    : name_(testing_support::UniqueName(stem)),
      manager_(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
  if (!manager_) {
    ADD_FAILURE() << "OpenSCManagerW failed: " << GetLastError();
    return;
  }
  // Quoted because the SCM reads this as a command line: without quotes, a path with a space could
  // be cut at the space.
  const std::wstring binary = L"\"" + testing_support::HostPath() + L"\"";
  service_.Reset(CreateServiceW(manager_.Get(), name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
                                SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                SERVICE_ERROR_NORMAL, binary.c_str(), nullptr, nullptr, nullptr,
                                nullptr, nullptr));
  if (!service_) ADD_FAILURE() << "CreateServiceW failed: " << GetLastError();
}

TestService::~TestService() {
  // A wait of 0 only polls. host_ is empty when no start succeeded, and then there is nothing to
  // stop.
  if (host_ && WaitForSingleObject(host_.Get(), 0) != WAIT_OBJECT_0) {
    // Left running by a failed test: stop it the polite way first, then for sure.
    Control(SERVICE_CONTROL_STOP);
    if (WaitForSingleObject(host_.Get(), 15000) != WAIT_OBJECT_0) TerminateProcess(host_.Get(), 1);
  }
  // This only marks the service for deletion; the SCM removes it once it has stopped and its open
  // handles are closed.
  if (service_) DeleteService(service_.Get());
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, ParametersKey(name_).c_str());
}

void TestService::SetValueData(const std::wstring& name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  // The assertion returns at once, so no value is written through a null key. The write below only
  // expects success, so the key is still closed after a failure.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, ParametersKey(name_).c_str(), 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void TestService::SetApplicationData(DWORD type, const void* data, DWORD size) {
  SetValueData(L"Application", type, data, size);
}

void TestService::SetNumber(const std::wstring& name, DWORD number) {
  SetValueData(name, REG_DWORD, &number, sizeof number);
}

void TestService::SetText(const std::wstring& name, const std::wstring& text, DWORD type) {
  // The size is in bytes and counts the terminating null: "abc" is stored as (3 + 1) * 2 = 8
  // bytes.
  SetValueData(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void TestService::SetApplication(const std::wstring& command_line, DWORD type) {
  SetText(L"Application", command_line, type);
}

bool TestService::Start(const std::vector<std::wstring>& parameters) {
  std::vector<const wchar_t*> argv;
  for (const auto& parameter : parameters) argv.push_back(parameter.c_str());
  if (!StartServiceW(service_.Get(), static_cast<DWORD>(argv.size()),
                     argv.empty() ? nullptr : argv.data())) {
    // Saved before another API call can overwrite the thread's last error.
    start_error_ = GetLastError();
    return false;
  }
  host_id_ = Query().dwProcessId;
  host_.Reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                          FALSE, host_id_));
  EXPECT_TRUE(host_) << "host process " << host_id_ << " could not be opened: " << GetLastError();
  return true;
}

SERVICE_STATUS_PROCESS TestService::Query() const {
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service_.Get(), SC_STATUS_PROCESS_INFO,
                            reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
    ADD_FAILURE() << "QueryServiceStatusEx failed: " << GetLastError();
  return status;
}

bool TestService::WaitForState(DWORD state, DWORD milliseconds) const {
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  // The state is read before the deadline is checked, so even a limit of 0 looks once.
  while (Query().dwCurrentState != state) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(10);
  }
  return true;
}

DWORD TestService::Control(DWORD control, SERVICE_STATUS* status) {
  SERVICE_STATUS ignored = {};
  return ControlService(service_.Get(), control, status ? status : &ignored) ? 0 : GetLastError();
}

std::optional<DWORD> TestService::WaitForHostExit(DWORD milliseconds) const {
  if (!host_ || WaitForSingleObject(host_.Get(), milliseconds) != WAIT_OBJECT_0)
    return std::nullopt;
  return testing_support::ExitCodeOf(host_.Get());
}

bool ProcessGone(DWORD process_id, DWORD wait_milliseconds) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
  if (process == nullptr) return true;
  // A process object outlives its process while handles to it are open, so opening it proves
  // nothing; the wait decides.
  const bool ended = WaitForSingleObject(process, wait_milliseconds) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

}  // namespace e2e
