#include "ctl/verbs/health_view.h"

#include <aclapi.h>

#include <vector>

#include "ctl/service/accounts.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/json.h"
#include "ctl/cli/report.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/service.h"
#include "ctl/service/service_sid.h"
#include "platform/admin_api.h"
#include "platform/number_text.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

// Reading the view, and the owner that decides whether to believe it (GetSecurityInfo needs
// READ_CONTROL); no right to change the section.
constexpr DWORD kBoardAccess = FILE_MAP_READ | READ_CONTROL;

struct LocalMemory {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~LocalMemory() {
    if (descriptor) LocalFree(descriptor);
  }
};

// The owner's SID as text, or nullopt with the error when it cannot be read.
std::optional<std::wstring> OwnerOf(HANDLE section, DWORD& error) {
  LocalMemory memory;
  PSID owner = nullptr;
  error = platform::Admin().GetSecurityInfo(section, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                            &owner, nullptr, nullptr, nullptr, &memory.descriptor);
  if (error != ERROR_SUCCESS || owner == nullptr) return std::nullopt;
  return SidText(owner);
}

}  // namespace

platform::UniqueKernelHandle OpenHealthBoard(const std::wstring& service, DWORD& error) {
  platform::UniqueKernelHandle section(platform::Admin().OpenFileMappingW(
      kBoardAccess, FALSE, launch::HealthBoardName(service).c_str()));
  error = section ? ERROR_SUCCESS : platform::Os().GetLastError();
  return section;
}

namespace {

// The configured account may own the board only when the service's token holds no service
// SID: otherwise every other process of a shared account could have made it.
bool AccountMayOwn(SC_HANDLE service, const std::wstring& owner) {
  DWORD type_error = 0;
  const auto type = ReadServiceSidType(service, type_error);
  const bool no_service_sid =
      type ? *type == SERVICE_SID_TYPE_NONE : type_error == ERROR_INVALID_LEVEL;
  if (!no_service_sid) return false;
  try {
    DWORD account_error = 0;
    const auto account_sid = AccountSid(QueryConfig(service).account, account_error);
    return account_sid && owner == *account_sid;
  } catch (const std::exception&) {  // the owner then stays untrusted
    return false;
  }
}

}  // namespace

HealthReading ReadHealthBoard(HANDLE section, const std::wstring& name, SC_HANDLE service) {
  HealthReading reading;
  DWORD error = 0;
  const auto owner = OwnerOf(section, error);
  if (!owner) {
    reading.problem = Text("its owner cannot be read: %1 (%2)", platform::SystemErrorText(error),
                           platform::DecimalText(error));
    return reading;
  }
  // No one else can name these as an object's owner; the account is asked about only when needed.
  const bool trusted = *owner == kSystemSid || *owner == kAdministratorsSid ||
                       *owner == ServiceSid(name) || AccountMayOwn(service, *owner);
  if (!trusted) {
    reading.problem = Text("not trusted: it is owned by %1, not by the service's SID, SYSTEM or "
                           "Administrators",
                           AccountName(*owner));
    return reading;
  }
  // The whole section: a board of any version fits in its first page.
  void* view = platform::Admin().MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) {
    error = platform::Os().GetLastError();
    reading.problem = Text("cannot be read: %1 (%2)", platform::SystemErrorText(error),
                           platform::DecimalText(error));
    return reading;
  }
  reading.figures = launch::ReadHealthFigures(*static_cast<launch::HealthBoardLayout*>(view),
                                              &reading.version);
  platform::Admin().UnmapViewOfFile(view);
  if (!reading.figures) reading.problem = L"has no whole copy to read yet";
  return reading;
}

HealthReading ReadServiceHealth(const std::wstring& name, SC_HANDLE service) {
  DWORD error = 0;
  const platform::UniqueKernelHandle section = OpenHealthBoard(name, error);
  if (section) return ReadHealthBoard(section.Get(), name, service);
  HealthReading reading;
  // Only "not found" means there is none; a refusal (a prompt that is not elevated) is no
  // answer about the service's checks.
  if (error == ERROR_FILE_NOT_FOUND) {
    reading.absent = true;
    return reading;
  }
  reading.problem = Text("cannot be opened: %1 (%2)", platform::SystemErrorText(error),
                         platform::DecimalText(error));
  return reading;
}

std::wstring UtcText(const FILETIME& time) {
  SYSTEMTIME utc = {};
  FileTimeToSystemTime(&time, &utc);
  using platform::PaddedDecimalText;
  return Text("%1-%2-%3T%4:%5:%6Z", PaddedDecimalText(utc.wYear, 4),
              PaddedDecimalText(utc.wMonth, 2), PaddedDecimalText(utc.wDay, 2),
              PaddedDecimalText(utc.wHour, 2), PaddedDecimalText(utc.wMinute, 2),
              PaddedDecimalText(utc.wSecond, 2));
}

namespace {

const wchar_t* OutcomeKey(launch::CheckOutcome outcome) {
  switch (outcome) {
    case launch::CheckOutcome::Passed: return L"passed";
    case launch::CheckOutcome::Failed: return L"failed";
    case launch::CheckOutcome::TimedOut: return L"timedOut";
    case launch::CheckOutcome::NotStarted: return L"notStarted";
    case launch::CheckOutcome::None: break;
  }
  return L"none";
}

// {"at", "outcome", "exitCode" (null unless it ended), "error" (null unless it could not
// start), "text"}, or null before the first.
json::Value CheckJson(const launch::CheckFigures& check) {
  if (check.Outcome == launch::CheckOutcome::None) return json::Value();
  const bool ended = check.Outcome == launch::CheckOutcome::Passed ||
                     check.Outcome == launch::CheckOutcome::Failed;
  json::Value value = json::Value::MakeObject();
  value[L"at"] = UtcText(check.At);
  value[L"outcome"] = OutcomeKey(check.Outcome);
  value[L"exitCode"] = ended ? json::Value(check.Code) : json::Value();
  value[L"error"] =
      check.Outcome == launch::CheckOutcome::NotStarted ? json::Value(check.Code) : json::Value();
  value[L"text"] = launch::DescribeCheck(check);
  return value;
}

ULONGLONG Ticks(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// "exit code 3 at 2026-12-15T21:01:25Z (4 s ago)"
std::wstring CheckLine(const launch::CheckFigures& check) {
  FILETIME now = {};
  platform::Admin().GetSystemTimeAsFileTime(&now);
  const ULONGLONG ago = Ticks(now) > Ticks(check.At) ? (Ticks(now) - Ticks(check.At)) / 10000000 : 0;
  return Text("%1 at %2 (%3 s ago)", launch::DescribeCheck(check), UtcText(check.At),
              platform::DecimalText(ago));
}

}  // namespace

namespace {

// With ProgramRestart (boards of version 3 on): the restarts since the service started, the
// program's last end and, while the host waits, when the next start is due. Null before the
// program first ended.
json::Value RestartJson(Report& report, const launch::HealthFigures& figures, DWORD version) {
  if (version < 3 || figures.LastEndKnown == 0) return json::Value();
  const bool code_known = figures.LastEndKnown == 1;
  const bool waiting = Ticks(figures.NextStartAt) != 0;
  const std::wstring ended_at = UtcText(figures.LastEndAt);
  report.Line(L"Restarts",
              Text("%1 since the service started; the program last ended at %2 with %3",
                   platform::DecimalText(figures.Restarts), ended_at,
                   code_known ? Text("exit code %1", platform::DecimalText(figures.LastEndCode))
                              : std::wstring(L"an exit code that could not be read")));
  if (waiting) report.Line(L"Next start", Text("due at %1", UtcText(figures.NextStartAt)));
  json::Value value = json::Value::MakeObject();
  value[L"restarts"] = figures.Restarts;
  json::Value end = json::Value::MakeObject();
  end[L"at"] = ended_at;
  end[L"exitCode"] = code_known ? json::Value(figures.LastEndCode) : json::Value();
  value[L"lastEnd"] = std::move(end);
  value[L"nextStart"] = waiting ? json::Value(UtcText(figures.NextStartAt)) : json::Value();
  return value;
}

}  // namespace

void ReportHealth(Report& report, const HealthReading& reading) {
  if (reading.absent) {
    report.Put(L"health", json::Value());
    return;
  }
  json::Value health = json::Value::MakeObject();
  if (!reading.figures) {
    report.Line(L"Health", Text("the host's board %1", reading.problem));
    health[L"problem"] = reading.problem;
    report.Put(L"health", std::move(health));
    return;
  }
  const launch::HealthFigures& figures = *reading.figures;
  if (figures.LastCheck.Outcome == launch::CheckOutcome::None) {
    report.Line(L"Health check", L"none yet");
  } else {
    std::wstring line = CheckLine(figures.LastCheck);
    if (figures.FailuresInRow != 0)
      line += Text(", %1 failure%2 in a row", platform::DecimalText(figures.FailuresInRow),
                   figures.FailuresInRow == 1 ? L"" : L"s");
    report.Line(L"Health check", line);
  }
  if (figures.CommittedBytes != 0)
    report.Line(L"Memory", Text("%1 MB committed at the last sample",
                                platform::DecimalText(figures.CommittedBytes / (1024 * 1024))));
  if (figures.Gate.Outcome != launch::CheckOutcome::None)
    report.Line(L"Start gate", CheckLine(figures.Gate));
  health[L"lastCheck"] = CheckJson(figures.LastCheck);
  health[L"failuresInRow"] = figures.FailuresInRow;
  health[L"committedBytes"] = figures.CommittedBytes != 0
                                  ? json::Value(static_cast<long long>(figures.CommittedBytes))
                                  : json::Value();
  health[L"startGate"] = CheckJson(figures.Gate);
  health[L"programRestart"] = RestartJson(report, figures, reading.version);
  report.Put(L"health", std::move(health));
}

std::optional<std::wstring> GateOutcomeText(HANDLE section, const std::wstring& name,
                                            SC_HANDLE service) {
  if (section == nullptr) return std::nullopt;
  const HealthReading reading = ReadHealthBoard(section, name, service);
  if (!reading.figures) return Text("the host's board %1", reading.problem);
  const launch::CheckFigures& gate = reading.figures->Gate;
  if (gate.Outcome == launch::CheckOutcome::None ||
      gate.Outcome == launch::CheckOutcome::Passed)
    return std::nullopt;
  return Text("the start gate refused the start: %1", launch::DescribeCheck(gate));
}

}  // namespace ctl
