#include "ctl/cli/failure.h"

#include "platform/process_elevation.h"
#include "platform/number_text.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace ctl {

std::wstring DescribeError(DWORD code, std::wstring_view context) {
  std::wstring text = platform::SystemErrorText(code);
  if (text.empty()) text = L"Windows error";
  text += L" (" + platform::DecimalText(code) + L")";
  return context.empty() ? text : std::wstring(context) + L": " + text;
}

Failure WindowsFailure(DWORD code, std::wstring_view context) {
  return Failure(code, DescribeError(code, context));
}

void FailWith(DWORD code, std::wstring_view context) { throw WindowsFailure(code, context); }

void FailLast(std::wstring_view context) { FailWith(platform::Os().GetLastError(), context); }

std::wstring ErrorLine(const std::wstring& service, const Failure& failure) {
  std::wstring line = L"vexKeplowctl: ";
  if (!service.empty()) line += service + L": ";
  line += failure.Text;
  // Elevation is the usual cure, but an elevated administrator can be refused too (a right
  // missing from the object's security): then the refusal itself, already named, is the news.
  if (failure.Code == ERROR_ACCESS_DENIED && platform::ProcessIsElevated() != true)
    line += L"; run vexKeplowctl from an elevated prompt (Run as administrator)";
  return line;
}

std::wstring HostExitMeaning(DWORD code) {
  switch (code) {
    case 0:
      return L"the host stopped normally";
    case ERROR_FILE_NOT_FOUND:
      return L"the program cannot be started: its file was not found";
    case ERROR_PATH_NOT_FOUND:
      return L"the program cannot be started: its folder was not found";
    case ERROR_ACCESS_DENIED:
      return L"the program cannot be started, or the Parameters key cannot be read: access denied";
    case ERROR_BAD_EXE_FORMAT:
      return L"the program cannot be started: it is not a Windows program";
    case ERROR_INVALID_DATA:
      return L"an optional Parameters value is out of range or empty";
    case ERROR_DATATYPE_MISMATCH:
      return L"an optional Parameters value has the wrong type";
    case 0x8000FFFF:
      return L"the Application value is empty or not a string (or the program's own exit code "
             L"could not be read)";
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
      return L"the host was started from a console instead of by the SCM";
    case ERROR_SERVICE_DEPENDENCY_FAIL:
      return L"the start gate (StartGateCommand) failed, ran past StartGateTimeoutSeconds or "
             L"could not start; the program was not started (with EventLog=1 the event names "
             L"the gate's own exit code)";
    case ERROR_TIMEOUT:
      return L"the health command (HealthCommand) failed HealthFailures times in a row: the "
             L"program was recycled";
    case ERROR_NOT_ENOUGH_QUOTA:
      return L"the program had more memory committed than MemoryLimitMB: it was recycled";
  }
  return {};
}

}  // namespace ctl
