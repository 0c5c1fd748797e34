// One service of the built vexKeplow.exe, installed in the test prefix's real SCM under a
// name of its own, and removed again when the test is done.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/unique_handle.h"
#include "testing/child_script.h"

namespace e2e {

struct ScHandleTraits {
  static SC_HANDLE Empty() { return nullptr; }
  static void Close(SC_HANDLE handle) { CloseServiceHandle(handle); }
};
using UniqueScHandle = platform::UniqueHandle<ScHandleTraits, SC_HANDLE>;

class TestService {
 public:
  explicit TestService(const std::wstring& stem);
  ~TestService();  // stops what is left running (host and children), deletes the service

  const std::wstring& Name() const { return name_; }

  // Parameters\Application, as REG_SZ or REG_EXPAND_SZ text, or raw data of any type.
  void SetApplication(const std::wstring& command_line, DWORD type = REG_SZ);
  void SetApplicationData(DWORD type, const void* data, DWORD size);
  // Any other value of the Parameters key: raw data, a REG_DWORD, or text (REG_SZ by default).
  void SetValueData(const std::wstring& name, DWORD type, const void* data, DWORD size);
  void SetNumber(const std::wstring& name, DWORD number);
  void SetText(const std::wstring& name, const std::wstring& text, DWORD type = REG_SZ);

  // StartServiceW with these start parameters; the host's process is opened at once so that
  // its exit code can be read even after it has ended. False when the SCM refused the start.
  bool Start(const std::vector<std::wstring>& parameters = {});
  DWORD StartError() const { return start_error_; }

  SERVICE_STATUS_PROCESS Query() const;
  DWORD State() const { return Query().dwCurrentState; }
  // Polls until the state is reached; false after the limit.
  bool WaitForState(DWORD state, DWORD milliseconds = 15000) const;
  // ControlService; the error code, 0 on success.
  DWORD Control(DWORD control, SERVICE_STATUS* status = nullptr);

  HANDLE HostProcess() const { return host_.Get(); }
  DWORD HostId() const { return host_id_; }
  // Waits for the host process to end and returns its full exit code; nullopt on time-out.
  std::optional<DWORD> WaitForHostExit(DWORD milliseconds = 15000) const;

 private:
  std::wstring name_;
  UniqueScHandle manager_;
  UniqueScHandle service_;
  platform::UniqueKernelHandle host_;
  DWORD host_id_ = 0;
  DWORD start_error_ = 0;
};

using testing_support::ReadChildReport;
using testing_support::ReportedChild;

// True when the process has ended, or does not exist any more.
bool ProcessGone(DWORD process_id, DWORD wait_milliseconds = 0);

}  // namespace e2e
