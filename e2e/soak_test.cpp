// The soak: the built vexKeplow.exe started and stopped many times against the real SCM and
// registry, raced against its child's own end, flooded with interrogations, and fed every
// malformed Application value. It prints its figures, and writes them as Markdown to the file
// that VEX_SOAK_REPORT names.
//
// VEX_SOAK=full gives the long run (200 cycles, 500 races); otherwise a shortened one runs,
// small enough for every test run.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "e2e/child_service.h"
#include "e2e/soak_figures.h"
#include "e2e/test_service.h"
#include "testing/child_script.h"
#include "testing/handle_count.h"

namespace {

using namespace std::string_literals;
using e2e::ChildService;
using e2e::EndedChildCode;
using e2e::ReportedChild;
using e2e::TestService;
using testing_support::TestChildPath;
using soak::Format;
using soak::kSeriesHeader;
using soak::Quarters;
using soak::QuartersOf;
using soak::Sections;
using soak::SeriesRow;
using soak::Size;
using soak::Spread;
using soak::SpreadOf;
using soak::Stopwatch;

constexpr DWORD kUnexpectedFailure = 0x8000FFFF;
constexpr DWORD kClosedChildCode = 7;  // the test child's default code, also on WM_CLOSE
constexpr DWORD kHostEndLimit = 15000;

// ---- Looking at the host ---------------------------------------------------------------------

// Under Wine, the Linux process's resident set.
double WorkingSetKib(DWORD process_id) {
  platform::UniqueKernelHandle process(
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id));
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  if (!process || !GetProcessMemoryInfo(process.Get(), &memory, sizeof memory)) return 0;
  return static_cast<double>(memory.WorkingSetSize) / 1024;
}

// Lets the host finish what follows its running report before it is measured.
void Settle() { Sleep(150); }

// Wine's CreateProcessW fails now and then (about once in 1,800 starts) with this code. The host
// then does what it must: it ends with the system's code, before running, with no child. Wine's
// SCM meets it too, when it starts the host, and refuses the start with that code.
constexpr DWORD kWineRareStartFailure = ERROR_INTERNAL_ERROR;

enum class Started { kRunning, kWineRefusedAStart, kFailed };

// Starts the service and waits for running, or for the host's end before it; a failure is
// recorded against the run named.
Started StartAndAwaitRunning(TestService& service, const std::string& run) {
  if (!service.Start()) {
    // Wine's SCM meets the same fault when it starts the host itself.
    if (service.StartError() == kWineRareStartFailure) return Started::kWineRefusedAStart;
    ADD_FAILURE() << run << ": the SCM refused the start, " << service.StartError();
    return Started::kFailed;
  }
  const ULONGLONG deadline = GetTickCount64() + kHostEndLimit;
  while (GetTickCount64() < deadline) {
    if (service.State() == SERVICE_RUNNING) return Started::kRunning;
    // Wine's SCM does not notice a host that ended without reporting: ask the process.
    if (const auto code = service.WaitForHostExit(0)) {
      if (*code == kWineRareStartFailure) return Started::kWineRefusedAStart;
      ADD_FAILURE() << run << ": the host ended before running, exit code " << *code;
      return Started::kFailed;
    }
    Sleep(5);
  }
  ADD_FAILURE() << run << ": not running after 15 s, state " << service.State();
  return Started::kFailed;
}

// Rare refused starts are Wine's; more than one in a hundred would be something else.
void ExpectRareWineRefusals(int refused, int starts) {
  EXPECT_LE(refused, std::max(1, starts / 100))
      << refused << " starts refused with ERROR_INTERNAL_ERROR";
}

// True when the child is gone within the wait; a child that is not is ended, and the test fails.
bool ChildGone(const ReportedChild& child, DWORD wait = 5000) {
  const bool gone = child.process ? WaitForSingleObject(child.process.Get(), wait) == WAIT_OBJECT_0
                                  : e2e::ProcessGone(child.id, wait);
  if (!gone) {
    ADD_FAILURE() << "child " << child.id << " outlived its host";
    if (child.process) TerminateProcess(child.process.Get(), 1);
  }
  return gone;
}

// ---- Start/stop cycles -----------------------------------------------------------------------

struct CycleFigures {
  Started started = Started::kFailed;
  bool stopped_cleanly = false;  // exit code 0, STOPPED, the child closed through its window
  double handles = 0, working_set_kib = 0, to_running_ms = 0, stop_ms = 0;
};

// One start and stop of the service; the figures are only there when it ran.
CycleFigures RunCycle(ChildService& s, int cycle) {
  TestService& service = *s.service;
  CycleFigures figures;
  const Stopwatch start;
  figures.started = StartAndAwaitRunning(service, "cycle " + std::to_string(cycle));
  if (figures.started != Started::kRunning) return figures;
  figures.to_running_ms = start.Milliseconds();
  const ReportedChild child = s.AwaitChild();
  Settle();
  figures.handles = static_cast<double>(testing_support::CountProcessHandles(service.HostId()));
  figures.working_set_kib = WorkingSetKib(service.HostId());
  EXPECT_GT(figures.handles, 0) << "cycle " << cycle << ": the handle table could not be read";

  const Stopwatch stop;
  EXPECT_EQ(service.Control(SERVICE_CONTROL_STOP), 0u) << "cycle " << cycle;
  const auto code = service.WaitForHostExit(kHostEndLimit);
  figures.stop_ms = stop.Milliseconds();
  if (!code) {
    ADD_FAILURE() << "cycle " << cycle << ": the host did not end after the stop";
    figures.started = Started::kFailed;
    return figures;
  }
  const bool stopped = service.WaitForState(SERVICE_STOPPED, 2000);
  const DWORD child_code = EndedChildCode(child);
  EXPECT_EQ(*code, 0u) << "cycle " << cycle;
  EXPECT_TRUE(stopped) << "cycle " << cycle;
  EXPECT_EQ(child_code, kClosedChildCode) << "cycle " << cycle << ": not closed";
  figures.stopped_cleanly = *code == 0 && stopped && child_code == kClosedChildCode;
  DeleteFileW(s.report.c_str());
  return figures;
}

// One service restarted again and again. Every cycle is a new host process, so the host's
// own figures must not move; a trend shows something that outlives the process, or a host that
// picks up more from the system with each start.
TEST(Soak, StartStopCyclesLeaveNoTrend) {
  const int cycles = Size().cycles;
  ChildService s(L"soakCycle");
  s.service->SetApplication(s.ChildCommandLine(L"--windows 1"));
  std::vector<double> handles, working_set, to_running, stop;
  int refused = 0, clean_stops = 0;
  const Stopwatch clock;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    const CycleFigures figures = RunCycle(s, cycle);
    if (figures.started == Started::kFailed) break;  // more starts would pile failures on it
    if (figures.started == Started::kWineRefusedAStart) {
      ++refused;
      continue;
    }
    clean_stops += figures.stopped_cleanly;
    handles.push_back(figures.handles);
    working_set.push_back(figures.working_set_kib);
    to_running.push_back(figures.to_running_ms);
    stop.push_back(figures.stop_ms);
  }
  EXPECT_EQ(static_cast<int>(handles.size()) + refused, cycles) << "cycles completed";
  ExpectRareWineRefusals(refused, cycles);

  const Spread handle_spread = SpreadOf(handles);
  const Quarters handle_trend = QuartersOf(handles), memory_trend = QuartersOf(working_set);
  // Handles: every run the same, within one handle that Wine may or may not have opened yet.
  EXPECT_LE(handle_spread.max - handle_spread.min, 1) << "the host's handle count moved";
  EXPECT_LE(handle_trend.last, handle_trend.first + 0.5) << "the host's handle count grew";
  // Working set: the resident set moves with the system's paging; growth beyond a tenth fails.
  EXPECT_LE(memory_trend.last, memory_trend.first * 1.10) << "the host's working set grew";

  std::string section = Format("## %d start/stop cycles of one service\n\n", cycles);
  section += Format(
      "The service was started %d times (%.0f s in all); each time its program, the "
      "test child with one window, was closed through its window by the stop. "
      "Wine refused the host's or the child's start (ERROR_INTERNAL_ERROR, its rare fault) in "
      "%d of the starts, which are left out of the figures (a host refused its child ends with "
      "that code before running, as it must).\n\n",
      static_cast<int>(handles.size()) + refused, clock.Milliseconds() / 1000, refused);
  section += kSeriesHeader;
  section += SeriesRow("host handles while running", handles, "%.0f");
  section += SeriesRow("host working set while running, KiB", working_set, "%.0f");
  section += SeriesRow("start → running, ms", to_running, "%.1f");
  section += SeriesRow("stop → host ended, ms", stop, "%.1f");
  section += Format(
      "\nReading: the handle count %s (%.0f to %.0f; first quarter %.2f, last %.2f). "
      "The working set's last quarter is %+.1f %% of its first (limit +10 %%). "
      "%d of %d stops ended the host with exit code 0 and STOPPED, and closed the "
      "child through its window (its exit code 7); the slowest took %.0f ms.\n",
      handle_spread.max == handle_spread.min ? "is flat" : "varies", handle_spread.min,
      handle_spread.max, handle_trend.first, handle_trend.last,
      memory_trend.first > 0 ? 100 * (memory_trend.last / memory_trend.first - 1) : 0, clean_stops,
      static_cast<int>(handles.size()), SpreadOf(stop).max);
  Sections().push_back(section);
}

// ---- Tree stops ------------------------------------------------------------------------------

// With StopCtrlC and StopProcessTree, a program that ends on Ctrl+C and a grandchild on its
// console that ignores it (every other cycle) or ends on it too: every stop must leave neither.
TEST(Soak, TreeStopsLeaveNoOrphans) {
  const int cycles = std::max(6, Size().cycles / 4);
  ChildService s(L"soakTree");
  s.service->SetNumber(L"StopCtrlC", 1);
  s.service->SetNumber(L"StopProcessTree", 1);
  std::vector<double> stop;
  int refused = 0, clean_stops = 0, orphans = 0;
  const Stopwatch clock;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    const std::string run = "tree cycle " + std::to_string(cycle);
    s.service->SetApplication(s.ChildCommandLine(
        cycle % 2 ? L"--ctrl-c exit --spawn \"--ctrl-c exit\""
                  : L"--ctrl-c exit --spawn \"--ctrl-c ignore\""));
    const Started started = StartAndAwaitRunning(*s.service, run);
    if (started == Started::kFailed) break;
    if (started == Started::kWineRefusedAStart) {
      ++refused;
      continue;
    }
    const ReportedChild child = s.AwaitChild();
    EXPECT_NE(child.grandchild, 0u) << run;
    const Stopwatch stopping;
    EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u) << run;
    const auto code = s.service->WaitForHostExit(kHostEndLimit);
    stop.push_back(stopping.Milliseconds());
    const bool stopped = s.service->WaitForState(SERVICE_STOPPED, 2000);
    EXPECT_EQ(code, 0u) << run;
    EXPECT_TRUE(stopped) << run;
    const bool child_gone = ChildGone(child, 2000);
    const bool grandchild_gone = e2e::ProcessGone(child.grandchild, 2000);
    EXPECT_TRUE(grandchild_gone) << run << ": the grandchild outlived its host";
    if (!grandchild_gone) {
      if (HANDLE left = OpenProcess(PROCESS_TERMINATE, FALSE, child.grandchild)) {
        TerminateProcess(left, 1);
        CloseHandle(left);
      }
    }
    orphans += !child_gone + !grandchild_gone;
    clean_stops += code == 0u && stopped;
    DeleteFileW(s.report.c_str());
  }
  ExpectRareWineRefusals(refused, cycles);
  EXPECT_EQ(static_cast<int>(stop.size()) + refused, cycles) << "cycles completed";

  std::string section = Format("## %d tree stops\n\n", cycles);
  section += Format(
      "The service ran with `StopCtrlC` and `StopProcessTree` set; its program, the test child "
      "ending on Ctrl+C, had started a grandchild on its console that ignored Ctrl+C in every "
      "other cycle and ended on it in the rest (%.0f s in all; %d starts refused by Wine).\n\n",
      clock.Milliseconds() / 1000, refused);
  section += kSeriesHeader;
  section += SeriesRow("stop → host ended, ms", stop, "%.1f");
  section += Format(
      "\nReading: %d of %d stops ended the host with exit code 0 and STOPPED; %d processes of "
      "the trees outlived their host.\n",
      clean_stops, static_cast<int>(stop.size()), orphans);
  Sections().push_back(section);
}

// ---- A child ending while a stop arrives -----------------------------------------------------

constexpr DWORD kRacingChildCode = 9;

enum class RaceOutcome { kChildFirst, kStopClosedChild, kStopAfterChildEnd, kWineRefused, kFault };

struct RaceRun {
  RaceOutcome outcome = RaceOutcome::kFault;
  double alive_ms = 0;  // start → the child's sign of life
  double stop_ms = 0;   // stop sent → host ended
};

// The child ends by itself 400 ms after its sign of life; the stop is swept across that moment.
// Either the child's end wins (the host ends with the child's code) or the stop does (stopped,
// exit code 0); never a hang, never a child left behind.
RaceRun RunRace(int run) {
  RaceRun result;
  ChildService s(L"soakRace");
  const std::wstring log = testing_support::UniqueTempPath(L"soakRaceLog");
  s.service->SetApplication(
      s.ChildCommandLine(L"--windows 1 --exit-after 400 --exit-code 9 --log \"" + log + L"\""));
  const Stopwatch start;
  const Started started = StartAndAwaitRunning(*s.service, "race " + std::to_string(run));
  if (started == Started::kWineRefusedAStart) result.outcome = RaceOutcome::kWineRefused;
  if (started != Started::kRunning) return result;
  const ReportedChild child = s.AwaitChild();
  result.alive_ms = start.Milliseconds();
  Sleep(340 + 10 * (run % 12));
  const Stopwatch stop;
  s.service->Control(SERVICE_CONTROL_STOP);  // refused when the host is already gone
  const auto code = s.service->WaitForHostExit(kHostEndLimit);
  result.stop_ms = stop.Milliseconds();
  const bool child_gone = ChildGone(child);
  const bool closed_by_stop = [&] {
    for (const auto& line : testing_support::ReadLines(log))
      if (line.rfind(L"close", 0) == 0) return true;
    return false;
  }();
  DeleteFileW(log.c_str());
  DeleteFileW(s.report.c_str());
  if (!code) {
    ADD_FAILURE() << "race " << run << ": the host did not end within 15 s";
    return result;
  }
  if (!child_gone) return result;
  if (*code == kRacingChildCode) {
    result.outcome = RaceOutcome::kChildFirst;
  } else if (*code == 0 && s.service->WaitForState(SERVICE_STOPPED, 2000)) {
    result.outcome =
        closed_by_stop ? RaceOutcome::kStopClosedChild : RaceOutcome::kStopAfterChildEnd;
  } else {
    ADD_FAILURE() << "race " << run << ": host exit code " << *code << ", state "
                  << s.service->State();
  }
  return result;
}

TEST(Soak, ChildEndingWhileAStopArrivesEndsInOneOfTwoOutcomes) {
  const int races = Size().races;
  int outcomes[5] = {};
  std::vector<double> alive_ms, stop_ms;
  const Stopwatch clock;
  for (int run = 0; run < races; ++run) {
    const RaceRun race = RunRace(run);
    ++outcomes[static_cast<int>(race.outcome)];
    if (race.outcome == RaceOutcome::kWineRefused || race.outcome == RaceOutcome::kFault) continue;
    alive_ms.push_back(race.alive_ms);
    stop_ms.push_back(race.stop_ms);
  }
  const int faults = outcomes[static_cast<int>(RaceOutcome::kFault)];
  const int refused = outcomes[static_cast<int>(RaceOutcome::kWineRefused)];
  EXPECT_EQ(faults, 0) << "runs that hung, left a child or ended otherwise";
  ExpectRareWineRefusals(refused, races);

  const int child_first = outcomes[static_cast<int>(RaceOutcome::kChildFirst)];
  const int closed = outcomes[static_cast<int>(RaceOutcome::kStopClosedChild)];
  const int after_end = outcomes[static_cast<int>(RaceOutcome::kStopAfterChildEnd)];
  const Spread spread = SpreadOf(stop_ms);
  std::string section = Format("## %d races of the child's own end against a stop\n\n", races);
  section += Format(
      "The child (one window) ends by itself with exit code 9, 400 ms after its sign "
      "of life; the stop is sent 340 to 450 ms after it, in steps of 10 ms (%.0f s in "
      "all). A fresh service each run.\n\n",
      clock.Milliseconds() / 1000);
  section += "| Outcome | runs |\n|---|---:|\n";
  section +=
      Format("| the child's end first: host exit code 9, no stopped report | %d |\n", child_first);
  section +=
      Format("| the stop first, the child closed by it: exit code 0, STOPPED | %d |\n", closed);
  section += Format(
      "| the stop first, the child ended by itself during the stop: exit code 0, "
      "STOPPED | %d |\n",
      after_end);
  section +=
      Format("| no race: Wine refused the host's or the child's start (ERROR_INTERNAL_ERROR) "
             "| %d |\n",
             refused);
  section += Format("| hang, child left running, or any other end | %d |\n\n", faults);
  section += kSeriesHeader;
  section += SeriesRow("start → the child's sign of life, ms", alive_ms, "%.1f");
  section += SeriesRow("stop sent → host ended, ms", stop_ms, "%.1f");
  section += Format(
      "\nReading: %s; the sweep reached both sides of the race (%d child-first, %d "
      "stop-first). The longest run ended %.0f ms after its stop (limit 15 s).\n",
      faults == 0 ? "no run hung, none left its child running, every one ended in "
                    "one of the two outcomes"
                  : "SOME RUNS FAILED, see the table",
      child_first, closed + after_end, spread.max);
  Sections().push_back(section);
}

// ---- A burst of interrogations ---------------------------------------------------------------

TEST(Soak, BurstOfInterrogationsIsAnsweredThenTheServiceStopsCleanly) {
  constexpr int kInterrogations = 1000;
  ChildService s(L"soakInterrogate");
  s.service->SetApplication(s.ChildCommandLine(L"--windows 1"));
  ASSERT_TRUE(s.service->Start()) << s.service->StartError();
  ASSERT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
  const ReportedChild child = s.AwaitChild();
  Settle();
  const DWORD host = s.service->HostId();
  const double handles_before = static_cast<double>(testing_support::CountProcessHandles(host));
  const double memory_before = WorkingSetKib(host);

  int answered_running = 0;
  std::vector<double> call_ms;
  const Stopwatch burst;
  for (int i = 0; i < kInterrogations; ++i) {
    SERVICE_STATUS status = {};
    const Stopwatch call;
    const DWORD error = s.service->Control(SERVICE_CONTROL_INTERROGATE, &status);
    call_ms.push_back(call.Milliseconds());
    if (error == 0 && status.dwCurrentState == SERVICE_RUNNING) {
      ++answered_running;
    } else if (answered_running == i) {  // the first wrong answer only, not a thousand
      ADD_FAILURE() << "interrogation " << i << ": error " << error << ", state "
                    << status.dwCurrentState;
    }
  }
  const double burst_ms = burst.Milliseconds();
  Settle();
  const double handles_after = static_cast<double>(testing_support::CountProcessHandles(host));
  const double memory_after = WorkingSetKib(host);
  EXPECT_EQ(answered_running, kInterrogations);
  EXPECT_EQ(handles_after, handles_before) << "interrogations left handles behind";

  const Stopwatch stop;
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  const auto code = s.service->WaitForHostExit(kHostEndLimit);
  const double stop_ms = stop.Milliseconds();
  const bool stopped = s.service->WaitForState(SERVICE_STOPPED, 2000);
  const DWORD child_code = EndedChildCode(child);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(child_code, kClosedChildCode);
  const bool stopped_cleanly = code == 0u && stopped && child_code == kClosedChildCode;

  const Spread spread = SpreadOf(call_ms);
  std::string section = Format("## A burst of %d interrogations\n\n", kInterrogations);
  section += "| Figure | value |\n|---|---:|\n";
  section += Format("| answered RUNNING | %d of %d |\n", answered_running, kInterrogations);
  section += Format("| the whole burst, ms | %.0f |\n", burst_ms);
  section += Format("| one interrogation, ms: min / median / max | %.2f / %.2f / %.2f |\n",
                    spread.min, spread.median, spread.max);
  section +=
      Format("| host handles before → after | %.0f → %.0f |\n", handles_before, handles_after);
  section += Format("| host working set before → after, KiB | %.0f → %.0f |\n", memory_before,
                    memory_after);
  section += Format("| stop after the burst → host ended with exit code 0, ms | %.0f |\n", stop_ms);
  section += Format("\nReading: %s, the host's handle count %s, and the stop that followed %s.\n",
                    answered_running == kInterrogations ? "every interrogation was answered RUNNING"
                                                        : "SOME INTERROGATIONS WENT UNANSWERED",
                    handles_after == handles_before ? "did not move" : "MOVED",
                    stopped_cleanly ? "was as clean as any other: exit code 0, STOPPED, the child "
                                      "closed through its window"
                                    : "WAS NOT CLEAN, see the test output");
  Sections().push_back(section);
}

// ---- Malformed Application values ------------------------------------------------------------

std::vector<BYTE> Bytes(const std::wstring& text) {
  const auto* first = reinterpret_cast<const BYTE*>(text.data());
  return {first, first + text.size() * sizeof(wchar_t)};
}

std::vector<BYTE> operator+(std::vector<BYTE> bytes, const std::vector<BYTE>& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

// A program that ends by itself at once with this code: when the host starts it, the host's
// exit code says so, and which of its options reached it.
std::wstring SelfEndingChild(DWORD code) {
  return L"\"" + TestChildPath() + L"\" --exit-after 0 --exit-code " + std::to_wstring(code);
}

// What the system does with the command line that the host builds: the code of its refusal, or
// the exit code of the program it started (which ends by itself).
struct SystemVerdict {
  bool started = false;
  DWORD code = 0;

  std::string Text() const {
    return Format(started ? "the system started the program, which ended with %lu"
                          : "the system refused it with error %lu",
                  code);
  }
};

// A direct start, from the folder that the SCM gives services: the host's current directory.
SystemVerdict VerdictOn(std::wstring command_line) {
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, windows,
                      &startup, &info))
    return {false, GetLastError()};
  CloseHandle(info.hThread);
  if (WaitForSingleObject(info.hProcess, kHostEndLimit) != WAIT_OBJECT_0)
    TerminateProcess(info.hProcess, 1);
  const DWORD code = testing_support::ExitCodeOf(info.hProcess);
  CloseHandle(info.hProcess);
  return {true, code};
}

struct MalformedValue {
  std::string what;
  DWORD type;
  std::vector<BYTE> data;               // stored exactly, no terminator added
  std::optional<DWORD> exit_code;       // the host's exit code; without one, the system's
  std::wstring host_command_line = {};  // verdict on the command line that the host builds
};

std::vector<MalformedValue> MalformedValues() {
  const std::vector<BYTE> nul = Bytes(L"\0"s);
  const DWORD number = 1;
  const ULONGLONG wide_number = 1;
  const auto* number_bytes = reinterpret_cast<const BYTE*>(&number);
  const auto* wide_bytes = reinterpret_cast<const BYTE*>(&wide_number);
  // 64 KiB of text with the NUL: 32767 characters.
  constexpr size_t kLongText = 65536 / sizeof(wchar_t) - 1;
  const std::wstring padded =
      SelfEndingChild(44) + std::wstring(kLongText - SelfEndingChild(44).size(), L' ');
  std::wstring long_parameters = SelfEndingChild(45) + L" --pad ";
  long_parameters += std::wstring(kLongText - long_parameters.size(), L'x');
  // Parameters as the host passes them on: everything after the quoted path, trimmed.
  const std::wstring long_host_line =
      L"\"" + TestChildPath() + L"\" " + long_parameters.substr(TestChildPath().size() + 3);
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring long_path = std::wstring(temp) + L"vexKeplow-soak\\";
  long_path += std::wstring(300 - long_path.size() - 4, L'p') + L".exe";

  return {
      {"REG_DWORD", REG_DWORD, {number_bytes, number_bytes + sizeof number}, kUnexpectedFailure},
      {"REG_QWORD", REG_QWORD, {wide_bytes, wide_bytes + sizeof wide_number}, kUnexpectedFailure},
      {"REG_MULTI_SZ holding a valid command line", REG_MULTI_SZ,
       Bytes(SelfEndingChild(51)) + nul + nul, kUnexpectedFailure},
      {"REG_BINARY holding a valid command line", REG_BINARY, Bytes(SelfEndingChild(52)) + nul,
       kUnexpectedFailure},
      {"REG_NONE holding a valid command line", REG_NONE, Bytes(SelfEndingChild(53)) + nul,
       kUnexpectedFailure},
      {"REG_SZ, empty (a lone NUL)", REG_SZ, nul, kUnexpectedFailure},
      {"REG_SZ with no data", REG_SZ, {}, kUnexpectedFailure},
      {"REG_EXPAND_SZ with no data", REG_EXPAND_SZ, {}, kUnexpectedFailure},
      {"REG_SZ of one byte", REG_SZ, {'x'}, kUnexpectedFailure},
      {"REG_SZ beginning with a NUL, a command line after it", REG_SZ,
       nul + Bytes(SelfEndingChild(54)) + nul, kUnexpectedFailure},
      // The odd last byte would read as '5' (code 415) if it were taken as a character.
      {"REG_SZ of odd length, no NUL: the odd byte is dropped", REG_SZ,
       Bytes(SelfEndingChild(41)) + std::vector<BYTE>{'5'}, 41},
      {"REG_SZ without a terminating NUL", REG_SZ, Bytes(SelfEndingChild(42)), 42},
      {"REG_SZ with an inner NUL: the text ends there", REG_SZ,
       Bytes(SelfEndingChild(43)) + nul + Bytes(L" --exit-code 99") + nul, 43},
      {"REG_SZ of 64 KiB: a command line, then blanks", REG_SZ, Bytes(padded) + nul, 44},
      {"REG_SZ of 64 KiB: a command line of 32767 characters", REG_SZ, Bytes(long_parameters) + nul,
       std::nullopt, long_host_line},
      {"REG_SZ of separators only: an empty program path", REG_SZ, Bytes(L" \t \r\n"s) + nul,
       std::nullopt, L"\"\" "},
      {"REG_SZ naming a program path of 300 characters", REG_SZ, Bytes(long_path) + nul,
       std::nullopt, L"\"" + long_path + L"\" "},
  };
}

const char* TypeName(DWORD type) {
  switch (type) {
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
    case REG_NONE:
      return "REG_NONE";
    default:
      return "?";
  }
}

// Stores the data exactly as given. The bytes after it in memory are not NUL, so that the
// registry cannot take a missing terminator to be there and add it.
void StoreExactly(TestService& service, const MalformedValue& value) {
  std::vector<BYTE> guarded = value.data;
  guarded.insert(guarded.end(), {'Z', 'Z', 'Z', 'Z'});
  service.SetApplicationData(value.type, guarded.data(), static_cast<DWORD>(value.data.size()));
  HKEY key = nullptr;
  const std::wstring path =
      L"SYSTEM\\CurrentControlSet\\Services\\" + service.Name() + L"\\Parameters";
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"Application", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, value.type) << value.what;
  EXPECT_EQ(size, value.data.size()) << value.what << ": not stored as given";
}

TEST(Soak, EveryMalformedApplicationValueEndsTheHostWithItsCode) {
  std::string rows, verdicts;
  int matched = 0;
  const auto values = MalformedValues();
  for (const auto& value : values) {
    SCOPED_TRACE(value.what);
    TestService service(L"soakValue");
    StoreExactly(service, value);
    const bool systems_call = !value.exit_code;
    const SystemVerdict verdict = systems_call ? VerdictOn(value.host_command_line) : SystemVerdict{};
    const DWORD expected = systems_call ? verdict.code : *value.exit_code;
    ASSERT_TRUE(service.Start()) << service.StartError();
    const auto code = service.WaitForHostExit(kHostEndLimit);
    EXPECT_TRUE(code.has_value()) << "the host did not end";
    EXPECT_EQ(code.value_or(STILL_ACTIVE), expected);
    const bool ok = code == expected;
    matched += ok;
    if (systems_call) {
      EXPECT_NE(expected, kUnexpectedFailure) << "the check could not tell the host's own failure";
      verdicts += " " + value.what + ": " + verdict.Text() + ".";
    }
    rows += Format("| %s | %s | %d | 0x%lX%s | 0x%lX | %s |\n", value.what.c_str(),
                   TypeName(value.type), static_cast<int>(value.data.size()), expected,
                   systems_call ? " (the system's verdict)" : "", code.value_or(STILL_ACTIVE),
                   ok ? "yes" : "**NO**");
  }

  std::string section = "## Malformed `Application` values\n\n";
  section +=
      "Each value set on a fresh service, then the service started. A command line that "
      "the host should run names the test child with `--exit-after 0 --exit-code N`, so "
      "the host's exit code N shows that the child started, and which of its options "
      "reached it. Where the outcome is the system's to decide, the expected code is what "
      "a direct `CreateProcessW` of the command line that the host builds gives, from the "
      "host's directory.\n\n";
  section +=
      "| Value | type | bytes | expected exit code | host exit code | as expected |\n"
      "|---|---|---:|---:|---:|---|\n";
  section += rows;
  const bool all = matched == static_cast<int>(values.size());
  section += Format("\nReading: %d of %d values ended the host with their expected code. %s",
                    matched, static_cast<int>(values.size()),
                    all ? "Every value that is not a string, or has no text before its first NUL, "
                          "ended it with 0x8000FFFF; string data without a NUL, of odd length or "
                          "with an inner NUL was read up to the right place and started the "
                          "program; 64 KiB values were read whole. Where the system decides, the "
                          "host passed its verdict on:"
                        : "THE ROWS MARKED NO FAILED. The system's verdicts:");
  section += verdicts + "\n";
  Sections().push_back(section);
}

}  // namespace
