// start, stop, restart and status: the service's run, watched from the SCM and the host process.
#include "ctl/verbs/control.h"

#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include <algorithm>
#include <optional>

#include "ctl/checks/dry_run.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/output.h"
#include "ctl/cli/report.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/dependencies.h"
#include "ctl/service/service.h"
#include "ctl/service/shutdown_window.h"
#include "ctl/verbs/health_view.h"
#include "ctl/verbs/output_tail.h"
#include "ctl/verbs/program_tree.h"
#include "ctl/service/service_paths.h"
#include "config/optional_values.h"
#include "ctl/verbs/verbs.h"
#include "config/process_priority.h"
#include "platform/admin_api.h"
#include "platform/number_text.h"
#include "platform/os_error.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

constexpr DWORD kPollMilliseconds = 100;

class Deadline {
 public:
  explicit Deadline(ULONGLONG milliseconds)
      : end_(platform::Admin().GetTickCount64() + milliseconds) {}
  bool Passed() const { return platform::Admin().GetTickCount64() >= end_; }
  ULONGLONG End() const { return end_; }

 private:
  ULONGLONG end_;
};

platform::UniqueKernelHandle OpenHost(DWORD process_id, DWORD& error) {
  platform::UniqueKernelHandle host;
  if (process_id == 0) {
    error = ERROR_INVALID_PARAMETER;
    return host;
  }
  host.Reset(platform::Admin().OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                           process_id));
  if (!host) error = platform::Os().GetLastError();
  return host;
}

bool Ended(const platform::UniqueKernelHandle& process) {
  return process && platform::Os().WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0;
}

// " (as a Windows code: <the system's text>)" when the system has one, else "".
std::wstring AsWindowsCode(DWORD code) {
  const std::wstring system = code == 0 ? L"" : platform::SystemErrorText(code);
  return system.empty() ? std::wstring() : Text(" (as a Windows code: %1)", system);
}

// "1 (as a Windows code: Incorrect function)", "3221225781 (0xC0000135)": a program's exit code is
// its own, but many programs end with a Windows code.
std::wstring ExitCodeText(DWORD code) {
  std::wstring text = platform::DecimalText(code);
  if (code >= 0x80000000) text += Text(" (0x%1)", platform::HexText(code, 8));
  return text + AsWindowsCode(code);
}

ULONGLONG Ticks(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Where a program that ends at once says why: the last lines of its output files, to standard
// error before the failure's line, marked when the file was last written before the start
// (the lines are then an earlier run's). A path is resolved as the service's host resolves it, or
// not read: this tool's own TEMP or profile is another account's. True when any line was shown.
bool ShowOutputTails(const std::wstring& name, const FILETIME& started) {
  bool shown = false;
  std::wstring output_path;
  for (const config::OptionalValue* value : {&config::kOutputFile, &config::kErrorFile}) {
    const std::optional<std::wstring> stored = StoredText(name, *value);
    if (!stored) continue;
    const ServicePath resolved = ResolveAsService(*stored);
    if (!resolved.unresolved.empty()) {
      ErrLine(Text("Output file %1: not read: %2 may hold another value for the service's "
                   "account, which this tool cannot resolve as the service would",
                   *stored, resolved.unresolved));
      continue;
    }
    const std::wstring& path = resolved.path;
    if (value == &config::kErrorFile &&
        CompareStringOrdinal(path.c_str(), -1, output_path.c_str(), -1, TRUE) == CSTR_EQUAL)
      continue;
    if (value == &config::kOutputFile) output_path = path;
    const OutputTail tail = ReadOutputTail(path);
    if (tail.lines.empty()) {
      ErrLine(Text("Output file %1: %2", path, tail.note));
      continue;
    }
    const bool earlier = Ticks(tail.written) < Ticks(started);
    ErrLine(Text("Last lines of %1%2", path, earlier ? L" (written before this start):" : L":"));
    for (const std::wstring& line : tail.lines) ErrLine(Text("  %1", line));
    shown = true;
  }
  return shown;
}

// A stopped service's exit code, as the SCM keeps it.
DWORD StoppedCode(const SERVICE_STATUS_PROCESS& status) {
  return status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR ? status.dwServiceSpecificExitCode
                                                                : status.dwWin32ExitCode;
}

// The meaning of a stopped service's exit code, as the SCM keeps it.
std::wstring StoppedMeaning(const SERVICE_STATUS_PROCESS& status, const std::wstring& name) {
  if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
    const std::wstring meaning = HostExitMeaning(status.dwServiceSpecificExitCode);
    return meaning.empty() ? L"the service's own code" : meaning;
  }
  std::wstring meaning = platform::SystemErrorText(status.dwWin32ExitCode);
  if (meaning.empty()) meaning = L"Windows error";
  // What Windows records when the host ends without reporting stopped.
  if (status.dwWin32ExitCode == ERROR_PROCESS_ABORTED)
    meaning += Text(": the host ended without reporting stopped, as it does when its program ends "
                    "by itself (the program's exit code, when EventLog is on: vexKeplowctl "
                    "events %1)",
                    name);
  return meaning;
}

// What the exit code of a host that ended before it reported running means.
std::wstring StartExitMeaning(DWORD code) {
  // 0 here is no clean stop: the program started and ended at once, and the host with it.
  if (code == 0) return L"the program started and ended at once with exit code 0";
  std::wstring meaning = HostExitMeaning(code);
  if (meaning.empty())
    meaning = Text("the program's own exit code if it started and ended at once, else: %1",
                   DescribeError(code));
  return meaning;
}

// What the exit code of a host that ended without reporting stopped means, by the state it last
// reported.
std::wstring EndedHostMeaning(DWORD code, DWORD last_state) {
  if (last_state == SERVICE_START_PENDING)
    return Text("during the start, %1", StartExitMeaning(code));
  if (last_state == SERVICE_RUNNING)
    return Text("the program ended by itself with this code%1, and the host with it: Windows "
                "counts that as the service's failure, and its recovery actions apply",
                AsWindowsCode(code));
  return Text("the host ended while %1, without reporting stopped%2", StateName(last_state),
              AsWindowsCode(code));
}

// The host ended during the start: its exit code says why, and for a gate that refused the
// start, the health board held open since the start says how.
// Board_error: why the board could not be opened, when it was not.
[[noreturn]] void FailHostEnded(SC_HANDLE service, const std::wstring& name,
                                const FILETIME& started, HANDLE host, HANDLE board,
                                DWORD board_error) {
  DWORD code = 0;
  if (!platform::Os().GetExitCodeProcess(host, &code))
    FailWith(ERROR_PROCESS_ABORTED,
             L"the host ended during the start; its exit code cannot be read");
  if (code == ERROR_SERVICE_DEPENDENCY_FAIL && board != nullptr)
    if (const auto gate = GateOutcomeText(board, name, service))
      throw Failure(ERROR_PROCESS_ABORTED,
                    Text("the host ended during the start with exit code %1: %2",
                         platform::DecimalText(code), *gate));
  if (code == ERROR_SERVICE_DEPENDENCY_FAIL && board == nullptr &&
      board_error != ERROR_FILE_NOT_FOUND)
    throw Failure(ERROR_PROCESS_ABORTED,
                  Text("the host ended during the start with exit code %1: %2; the host's board, "
                       "which says how, cannot be opened: %3 (%4)",
                       platform::DecimalText(code), StartExitMeaning(code),
                       platform::SystemErrorText(board_error), platform::DecimalText(board_error)));
  // No code of the host's own: the program may have started, and said why it ended.
  if (code == 0 || HostExitMeaning(code).empty()) ShowOutputTails(name, started);
  throw Failure(ERROR_PROCESS_ABORTED,
                Text("the host ended during the start with exit code %1: %2",
                     platform::DecimalText(code), StartExitMeaning(code)));
}

// The host was gone before it could be opened: the SCM keeps no more than 1067, so the cause
// comes from the dry run of the configuration.
[[noreturn]] void FailGoneTooSoon(const std::wstring& name) {
  const DryRun run = RunDry(name);
  if (run.host_exit != 0)
    throw Failure(ERROR_PROCESS_ABORTED,
                  Text("the host ended at once, too soon to read its exit code; the likely "
                       "cause: %1",
                       run.cause));
  throw Failure(ERROR_PROCESS_ABORTED,
                Text("the host ended at once, too soon to read its exit code, and the "
                     "configuration shows no cause (see vexKeplowctl show %1)",
                     name));
}

// The program started, and the host reported running, but ended soon after: the host ends with
// the program's exit code when the program ends by itself.
[[noreturn]] void FailEndedAfterRunning(const std::wstring& name, const FILETIME& started,
                                        HANDLE host, ULONGLONG after) {
  DWORD code = 0;
  const bool code_read = platform::Os().GetExitCodeProcess(host, &code) != FALSE;
  const std::wstring when = Seconds(static_cast<DWORD>(after));
  const wchar_t* above = ShowOutputTails(name, started) ? L"; its last output is above" : L"";
  if (!code_read)
    throw Failure(ERROR_PROCESS_ABORTED,
                  Text("the host ended %1 after it reported running; its exit code cannot be "
                       "read%2",
                       when, above));
  throw Failure(ERROR_PROCESS_ABORTED,
                Text("the program ended %1 after it reported running with exit code %2, and the "
                     "host with it%3",
                     when, ExitCodeText(code), above));
}

// The SCM saw the host end (Windows does, also when the host process could not be opened
// here) or the host reported stopped.
[[noreturn]] void FailStoppedAfterRunning(const std::wstring& name, const FILETIME& started,
                                          const SERVICE_STATUS_PROCESS& status, ULONGLONG after) {
  const wchar_t* above = ShowOutputTails(name, started) ? L"; its last output is above" : L"";
  throw Failure(ERROR_PROCESS_ABORTED,
                Text("the service stopped %1 after it reported running, with exit code %2: %3%4",
                     Seconds(static_cast<DWORD>(after)),
                     platform::DecimalText(StoppedCode(status)), StoppedMeaning(status, name),
                     above));
}

// Watches a service that reports running for the settle time, or what is left of the start's
// wait when that is less, and fails when its host ends meanwhile. Without a handle to the host
// (refused), only the SCM's state can tell: Windows marks the service stopped when the host
// ends; Wine's SCM does not, and then the end goes unseen.
void Settle(SC_HANDLE service, const std::wstring& name, const FILETIME& started,
            const platform::UniqueKernelHandle& host, const Deadline& wait) {
  const ULONGLONG began = platform::Admin().GetTickCount64();
  const Deadline settled(kStartSettleMilliseconds);
  for (;;) {
    const ULONGLONG after = platform::Admin().GetTickCount64() - began;
    if (Ended(host)) FailEndedAfterRunning(name, started, host.Get(), after);
    const SERVICE_STATUS_PROCESS status = QueryStatus(service);
    if (status.dwCurrentState == SERVICE_STOPPED)
      FailStoppedAfterRunning(name, started, status, after);
    if (settled.Passed() || wait.Passed()) return;
    platform::Admin().Sleep(kPollMilliseconds);
  }
}

// The deadline covers the whole start: the SCM's locked database, the start and the settle time.
int StartService(SC_HANDLE service, const std::wstring& name, DWORD wait_seconds,
                 const Deadline& deadline) {
  FILETIME started = {};
  platform::Admin().GetSystemTimeAsFileTime(&started);
  if (const DWORD error = StartServiceRetrying(service, deadline.End())) {
    if (error == ERROR_SERVICE_DATABASE_LOCKED)
      FailWith(error, Text("cannot start the service: the Service Control Manager kept its "
                           "database locked for the whole wait of %1 s (it does while it starts "
                           "the automatic services); try again later or give --wait more",
                           platform::DecimalText(wait_seconds)));
    FailStartRefused(name, error);
  }
  DWORD open_error = 0;
  // Opened at once, so that the exit code can still be read after a quick end.
  const platform::UniqueKernelHandle host = OpenHost(QueryStatus(service).dwProcessId, open_error);
  // Opened while the host starts and held, so that a host that ends at its start gate leaves
  // the gate's result readable.
  platform::UniqueKernelHandle board;
  DWORD board_error = ERROR_FILE_NOT_FOUND;
  for (;;) {
    const SERVICE_STATUS_PROCESS status = QueryStatus(service);
    if (!board && status.dwCurrentState == SERVICE_START_PENDING)
      board = OpenHealthBoard(name, board_error);
    if (status.dwCurrentState == SERVICE_RUNNING) {
      Settle(service, name, started, host, deadline);
      OutLine(Text("%1 is running (host process %2).", name,
                   platform::DecimalText(status.dwProcessId)));
      return 0;
    }
    if (Ended(host)) FailHostEnded(service, name, started, host.Get(), board.Get(), board_error);
    // No such process: it ended before it could be opened.
    if (!host && open_error == ERROR_INVALID_PARAMETER) FailGoneTooSoon(name);
    if (status.dwCurrentState == SERVICE_STOPPED) {
      if (!host) FailGoneTooSoon(name);
      FailWith(status.dwWin32ExitCode, L"the service stopped during the start");
    }
    if (deadline.Passed())
      throw Failure(ERROR_SERVICE_REQUEST_TIMEOUT,
                    Text("did not report running within %1 s; it is %2 (vexKeplowctl status %3 "
                         "shows more)",
                         platform::DecimalText(wait_seconds), StateName(status.dwCurrentState),
                         name));
    platform::Admin().Sleep(kPollMilliseconds);
  }
}

// Stops the service and waits for STOPPED or the host's end. A service that is not running is
// no error: the wish is fulfilled. One that is still starting is waited for until it can take
// the stop; one that is already stopping is waited for.
void StopService(SC_HANDLE service, const std::wstring& name, DWORD wait_seconds) {
  SERVICE_STATUS_PROCESS status = QueryStatus(service);
  if (status.dwCurrentState == SERVICE_STOPPED) {
    OutLine(Text("%1 is not running.", name));
    return;
  }
  DWORD open_error = 0;
  const platform::UniqueKernelHandle host = OpenHost(status.dwProcessId, open_error);
  const Deadline deadline(wait_seconds * 1000ULL);
  auto fail_time_out = [&] {
    throw Failure(ERROR_SERVICE_REQUEST_TIMEOUT,
                  Text("did not stop within %1 s; it is %2", platform::DecimalText(wait_seconds),
                       StateName(status.dwCurrentState)));
  };
  while (status.dwCurrentState != SERVICE_STOP_PENDING) {
    SERVICE_STATUS control_status = {};
    if (platform::Admin().ControlService(service, SERVICE_CONTROL_STOP, &control_status)) break;
    const DWORD error = platform::Os().GetLastError();
    if (error == ERROR_SERVICE_NOT_ACTIVE) {
      OutLine(Text("%1 is not running.", name));
      return;
    }
    // The host ended without reporting stopped (its program ended, or it failed to start it):
    // there is nothing left to stop.
    if (Ended(host) || (!host && open_error == ERROR_INVALID_PARAMETER)) {
      OutLine(Text("%1 is not running (its host process has ended).", name));
      return;
    }
    // Still starting, or already stopping: the control has to wait for a state that takes it.
    if (error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) FailWith(error, L"cannot send the stop control");
    if (deadline.Passed()) fail_time_out();
    platform::Admin().Sleep(kPollMilliseconds);
    status = QueryStatus(service);
    if (status.dwCurrentState == SERVICE_STOPPED) break;
  }
  for (;;) {
    status = QueryStatus(service);
    if (status.dwCurrentState == SERVICE_STOPPED || Ended(host)) {
      OutLine(Text("%1 is stopped.", name));
      return;
    }
    if (deadline.Passed()) fail_time_out();
    platform::Admin().Sleep(kPollMilliseconds);
  }
}

// --wait when given, else the service's worst-case stop plus a margin.
DWORD StopWait(const Command& command) {
  return command.wait_given ? command.wait_seconds : DefaultStopWaitSeconds(command.service);
}

// The program's tree (program_tree.h) from a process snapshot; empty when no snapshot can be
// taken. Program: as ProgramTree takes it.
std::vector<PROCESSENTRY32W> ProgramProcesses(DWORD host_id, std::optional<DWORD> program) {
  std::vector<PROCESSENTRY32W> entries;
  platform::UniqueHandle<platform::SnapshotHandleTraits> snapshot(
      platform::Admin().CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return {};
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = platform::Admin().Process32FirstW(snapshot.Get(), &entry); more;
       more = platform::Admin().Process32NextW(snapshot.Get(), &entry))
    entries.push_back(entry);
  // Sized at once: the count is known, and a growing vector brings its own reallocation.
  std::vector<ProcessNode> nodes(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    nodes[i] = {entries[i].th32ProcessID, entries[i].th32ParentProcessID, std::nullopt};
  // Creation times only for those that a parent id names, to tell a reused id from a parent.
  for (ProcessNode& node : nodes) {
    const bool named = std::any_of(nodes.begin(), nodes.end(), [&](const ProcessNode& other) {
      return other.parent == node.id && other.id != node.id;
    });
    if (!named && node.id != host_id) continue;
    const platform::UniqueKernelHandle process(
        platform::Admin().OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, node.id));
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    if (process && platform::Admin().GetProcessTimes(process.Get(), &created, &exited, &kernel,
                                                     &user))
      node.created = Ticks(created);
  }
  std::vector<PROCESSENTRY32W> tree;
  for (const size_t index : ProgramTree(nodes, host_id, program)) tree.push_back(entries[index]);
  return tree;
}

std::wstring Duration(ULONGLONG seconds) {
  const ULONGLONG days = seconds / 86400, hours = seconds / 3600 % 24, minutes = seconds / 60 % 60;
  std::wstring text;
  if (days) text += Text("%1 d ", platform::DecimalText(days));
  if (days || hours) text += Text("%1 h ", platform::DecimalText(hours));
  if (days || hours || minutes) text += Text("%1 min ", platform::DecimalText(minutes));
  return Text("%1%2 s", text, platform::DecimalText(seconds % 60));
}

// A process's private memory committed (its commit charge, PagefileUsage); nullopt when it
// cannot be opened or read.
std::optional<ULONGLONG> CommittedBytes(DWORD process_id) {
  // The least that GetProcessMemoryInfo needs.
  const platform::UniqueKernelHandle process(platform::Admin().OpenProcess(
      PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, process_id));
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!process || !platform::Os().GetProcessMemoryInfo(process.Get(), &counters, sizeof counters))
    return std::nullopt;
  return counters.PagefileUsage;
}

// A running program's priority class and processors as the system has them now, read with the
// least right both calls need; each nullopt when it cannot be read.
struct Placement {
  std::optional<std::wstring> priority, processors;
};
Placement PlacementOf(DWORD process_id) {
  Placement placement;
  const platform::UniqueKernelHandle process(
      platform::Admin().OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return placement;
  if (const DWORD priority_class = platform::Admin().GetPriorityClass(process.Get()))
    placement.priority = config::PriorityName(priority_class);
  DWORD_PTR mask = 0, system = 0;
  if (platform::Admin().GetProcessAffinityMask(process.Get(), &mask, &system))
    placement.processors = config::AffinityText(mask);  // "" for a process in several groups
  return placement;
}

json::Value TextOrNull(const std::optional<std::wstring>& text) {
  return text ? json::Value(*text) : json::Value();
}

// The exit code of a service that stopped or of a host that ended, with what it means.
void ReportExitCode(Report& report, DWORD code, const std::wstring& meaning) {
  report.Field(L"Exit code", Text("%1: %2", platform::DecimalText(code), meaning), code);
  report.Put(L"exitMeaning", meaning);
}

}  // namespace

int Start(const Command& command) {
  const Deadline deadline(command.wait_seconds * 1000ULL);
  UniqueService manager = OpenManager(SC_MANAGER_CONNECT);
  UniqueService service =
      OpenServiceRetrying(manager.Get(), command.service,
                          SERVICE_START | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG,
                          deadline.End());
  return StartService(service.Get(), command.service, command.wait_seconds, deadline);
}

int Stop(const Command& command) {
  UniqueService manager = OpenManager(SC_MANAGER_CONNECT);
  UniqueService service =
      OpenService(manager.Get(), command.service, SERVICE_STOP | SERVICE_QUERY_STATUS);
  StopService(service.Get(), command.service, StopWait(command));
  return 0;
}

int Restart(const Command& command) {
  UniqueService manager = OpenManager(SC_MANAGER_CONNECT);
  UniqueService service = OpenServiceRetrying(
      manager.Get(), command.service,
      SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG,
      Deadline(command.wait_seconds * 1000ULL).End());
  StopService(service.Get(), command.service, StopWait(command));
  return StartService(service.Get(), command.service, command.wait_seconds,
                      Deadline(command.wait_seconds * 1000ULL));
}

void StopAndWait(SC_HANDLE service, const Command& command) {
  StopService(service, command.service, StopWait(command));
}

void StartAndWatch(SC_HANDLE service, const std::wstring& name, DWORD wait_seconds) {
  StartService(service, name, wait_seconds, Deadline(wait_seconds * 1000ULL));
}

int Status(const Command& command) {
  UniqueService manager = OpenManager(SC_MANAGER_CONNECT);
  UniqueService service = OpenService(manager.Get(), command.service,
                                      SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
  const SERVICE_STATUS_PROCESS status = QueryStatus(service.Get());
  Report report(command.json, 14);
  OutLine(Text("Service %1", command.service));
  report.Put(L"service", command.service);
  report.Field(L"State", StateName(status.dwCurrentState));
  if (status.dwCurrentState == SERVICE_STOPPED) {
    const DWORD code = StoppedCode(status);
    const std::wstring meaning = StoppedMeaning(status, command.service);
    ReportExitCode(report, code, meaning);
    return report.Finish();
  }
  report.Put(L"hostProcessId", status.dwProcessId);
  DWORD open_error = 0;
  const platform::UniqueKernelHandle host = OpenHost(status.dwProcessId, open_error);
  // No such process (87): it has ended. Any other refusal leaves the host's end unknown.
  if (Ended(host) || (!host && open_error == ERROR_INVALID_PARAMETER)) {
    report.Line(L"Host", Text("process %1 has ended (it did not report stopped)",
                              platform::DecimalText(status.dwProcessId)));
    report.Put(L"hostEnded", true);
    if (Ended(host)) {
      DWORD code = 0;
      platform::Os().GetExitCodeProcess(host.Get(), &code);
      const std::wstring meaning = EndedHostMeaning(code, status.dwCurrentState);
      ReportExitCode(report, code, meaning);
    }
    return report.Finish();
  }
  report.Line(L"Host", Text("process %1%2", platform::DecimalText(status.dwProcessId),
                            host ? std::wstring()
                                 : Text(" (%1)", DescribeError(open_error, L"cannot be opened"))));
  report.Put(L"hostEnded", false);
  const HealthReading health = ReadServiceHealth(command.service, service.Get());
  // A board of version 2 on names the program; without one (no check, gate or ceiling, so no
  // check runs beside it) or from an older host, the host's children are the program.
  std::optional<DWORD> program;
  if (health.figures && health.version >= 2) program = health.figures->ProgramProcessId;
  const auto children = ProgramProcesses(status.dwProcessId, program);
  if (children.empty()) report.Line(L"Program", L"not running");
  json::Value programs = json::Value::MakeArray();
  for (const auto& child : children) {
    const std::optional<ULONGLONG> committed = CommittedBytes(child.th32ProcessID);
    const Placement placement = PlacementOf(child.th32ProcessID);
    constexpr ULONGLONG kMegabyte = 1024 * 1024;
    std::wstring line =
        Text("process %1 (%2)", platform::DecimalText(child.th32ProcessID), child.szExeFile);
    if (committed)
      line += Text(", %1 MB committed", platform::DecimalText(*committed / kMegabyte));
    if (placement.priority) line += Text(", priority %1", *placement.priority);
    if (placement.processors && !placement.processors->empty())
      line += Text(", processors %1", *placement.processors);
    report.Line(L"Program", line);
    json::Value program = json::Value::MakeObject();
    program[L"processId"] = child.th32ProcessID;
    program[L"image"] = child.szExeFile;
    program[L"committedBytes"] =
        committed ? json::Value(static_cast<long long>(*committed)) : json::Value();
    program[L"priority"] = TextOrNull(placement.priority);
    program[L"processors"] = TextOrNull(placement.processors);
    programs.Append(std::move(program));
  }
  report.Put(L"programs", std::move(programs));
  FILETIME created = {}, exited = {}, kernel = {}, user = {}, now = {};
  if (platform::Admin().GetProcessTimes(host.Get(), &created, &exited, &kernel, &user)) {
    platform::Admin().GetSystemTimeAsFileTime(&now);
    const ULONGLONG elapsed = Ticks(now) > Ticks(created) ? Ticks(now) - Ticks(created) : 0;
    report.Field(L"Running for", Duration(elapsed / 10000000),
                 static_cast<long long>(elapsed / 10000000));
  }
  ReportHealth(report, health);
  return report.Finish();
}

}  // namespace ctl
