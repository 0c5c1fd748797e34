/*
 * Turns Windows error codes into the tool's messages. FailWith and FailLast throw a Failure whose
 * text DescribeError has built, and ErrorLine puts the names of the tool and the service before
 * that text. Apart from this path, HostExitMeaning looks up a sentence for an exit code of the
 * host.
 */
#include "ctl/cli/failure.h"

#include "ctl/cli/text_format.h"
#include "platform/process_elevation.h"
#include "platform/number_text.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace ctl {

std::wstring DescribeError(DWORD code, std::wstring_view context) {
  std::wstring system = platform::SystemErrorText(code);
  // Not every code has a system text. The message then still has words before the number, as in
  // "Windows error (1234)".
  if (system.empty()) system = L"Windows error";
  const std::wstring number = platform::DecimalText(code);
  return context.empty() ? Text("%1 (%2)", system, number)
                         : Text("%1: %2 (%3)", context, system, number);
}

Failure WindowsFailure(DWORD code, std::wstring_view context) {
  return Failure(code, DescribeError(code, context));
}

void FailWith(DWORD code, std::wstring_view context) { throw WindowsFailure(code, context); }

// Call it directly after the call that failed, as another system call in between may replace the
// code. The code is read here before any text is built, for the same reason.
void FailLast(std::wstring_view context) { FailWith(platform::Os().GetLastError(), context); }

std::wstring ErrorLine(const std::wstring& service, const Failure& failure) {
  // An empty service name takes its colon with it, so no gap is left in the line.
  std::wstring line = service.empty() ? Text("vexKeplowctl: %1", failure.Text)
                                      : Text("vexKeplowctl: %1: %2", service, failure.Text);
  // Elevation is the usual cure, but an elevated administrator can be refused too (a right
  // missing from the object's security): then the refusal itself, already named, is the news.
  if (failure.Code == ERROR_ACCESS_DENIED && platform::ProcessIsElevated() != true)
    line += L"; run vexKeplowctl from an elevated prompt (Run as administrator)";
  return line;
}

// The switch has no default: an unlisted code leaves meaning at "", and the result is an empty
// string. A code the host newly reports needs its case here to be explained.
std::wstring HostExitMeaning(DWORD code) {
  const char* meaning = "";
  switch (code) {
    case 0:
      meaning = "the host stopped normally";
      break;
    case ERROR_FILE_NOT_FOUND:
      meaning = "the program cannot be started: its file was not found";
      break;
    case ERROR_PATH_NOT_FOUND:
      meaning = "the program cannot be started: its folder was not found";
      break;
    case ERROR_ACCESS_DENIED:
      meaning =
          "the program cannot be started, or the Parameters key cannot be read: access denied";
      break;
    case ERROR_BAD_EXE_FORMAT:
      meaning = "the program cannot be started: it is not a Windows program";
      break;
    case ERROR_INVALID_DATA:
      meaning = "an optional Parameters value is out of range or empty";
      break;
    case ERROR_DATATYPE_MISMATCH:
      meaning = "an optional Parameters value has the wrong type";
      break;
    // Written in hex because its top bit is set: as an unsigned DWORD it is 2147549183 in decimal.
    case 0x8000FFFF:
      meaning = "the Application value is empty or not a string (or the program's own exit code "
                "could not be read)";
      break;
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
      meaning = "the host was started from a console instead of by the SCM";
      break;
    case ERROR_SERVICE_DEPENDENCY_FAIL:
      meaning = "the start gate (StartGateCommand) failed, ran past StartGateTimeoutSeconds or "
                "could not start; the program was not started (with EventLog=1 the event names "
                "the gate's own exit code)";
      break;
    case ERROR_TIMEOUT:
      meaning = "the health command (HealthCommand) failed HealthFailures times in a row: the "
                "program was recycled";
      break;
    case ERROR_NOT_ENOUGH_QUOTA:
      meaning = "the program had more memory committed than MemoryLimitMB: it was recycled";
      break;
  }
  // The texts are ASCII, kept narrow; a text without pieces is widened as it is.
  return FormatText(meaning, {});
}

}  // namespace ctl
