// Health checks, the memory ceiling and the start gate under Wine's real SCM, with the test
// child as the program and as every check: the host's exit codes, what it leaves running, and
// the events it writes (read from services.exe's standard error when ./dev keeps it).
#include <gtest/gtest.h>
#include <windows.h>

#include <cwctype>
#include <string>
#include <vector>

#include "e2e/child_service.h"
#include "e2e/ctl_run.h"
#include "e2e/test_service.h"
#include "e2e/wine_event_log.h"
#include "launch/health_board.h"
#include "testing/child_script.h"

namespace {

using e2e::ChildService;
using e2e::EndedChildCode;
using testing_support::TestChildPath;

// The exit codes expected from the host: a recycle after failed health checks, a recycle over the
// memory limit, and a start refused by its gate.
constexpr DWORD kHealthRecycle = 1460, kMemoryRecycle = 1816, kGateFailed = 1068;

std::wstring ChildCommand(const std::wstring& options) {
  return L"\"" + TestChildPath() + L"\" " + options;
}

// Each run of a check leaves one line in its mark file, so the line count is the number of runs
// that got that far.
size_t LineCount(const std::wstring& file) { return testing_support::ReadLines(file).size(); }

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A check that leaves a mark per run, and the program: a windowed child that closes on WM_CLOSE.
struct WatchedService : ChildService {
  explicit WatchedService(const std::wstring& stem) : ChildService(stem) {
    // The settings shared by the health tests; a test may overwrite them before it calls Start, as
    // the status test does with the interval.
    service->SetApplication(ChildCommandLine(L"--windows 1"));
    service->SetNumber(L"HealthIntervalSeconds", 1);
    service->SetNumber(L"EventLog", 1);
  }
  ~WatchedService() { DeleteFileW(marks.c_str()); }
  std::wstring marks = testing_support::UniqueTempPath(L"marks");
};

// A check that answers badly and one that never answers must lead to the same outcome: after two
// failures the host closes the program through its window and ends with the recycle code.
TEST(HealthE2E, AFailingOrHangingCheckRecyclesTheProgramAsAStopDoes) {
  struct Case {
    const char* what;
    std::wstring check_options;
    DWORD timeout_seconds;
    std::string event_result;
  } cases[] = {
      {"always fails", L"--exit-after 0 --exit-code 5", 10, "exit code 5"},
      {"hangs", L"", 1, "no answer within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatchedService s(L"hcFail");
    s.service->SetText(L"HealthCommand",
                       ChildCommand(L"--mark \"" + s.marks + L"\" " + c.check_options));
    s.service->SetNumber(L"HealthTimeoutSeconds", c.timeout_seconds);
    s.service->SetNumber(L"HealthFailures", 2);
    // Taken before the start, so a slow start can only lengthen the measured time and never break
    // the lower bound below.
    const ULONGLONG began = GetTickCount64();
    ASSERT_TRUE(s.service->Start());
    // Gets hold of the child while it runs, so that its exit code can still be read after the host
    // has gone.
    const auto child = s.AwaitChild();
    EXPECT_EQ(s.service->WaitForHostExit(30000), kHealthRecycle);
    // Two failures, the first one interval after running: not before 2 s.
    EXPECT_GE(GetTickCount64() - began, 2000u);
    // One check per failure, none overlapping (a hung check may be ended before its mark).
    EXPECT_LE(LineCount(s.marks), 2u);
    EXPECT_GE(LineCount(s.marks), 1u);
    // The test child ends with 7 when its window is closed, so another code would mean that it was
    // ended in some other way.
    EXPECT_EQ(EndedChildCode(child), 7u) << "closed through its window, as a stop does";
    // Only the event checks depend on the kept log; the rest of the test counts without it.
    if (e2e::WineStderr()) {
      // The log doubles each backslash: the file's own name is enough.
      const std::wstring marks_name = s.marks.substr(s.marks.find_last_of(L'\\') + 1);
      EXPECT_TRUE(e2e::ErrorEventLine(Narrow(marks_name))) << "the event names the command";
      EXPECT_TRUE(e2e::ErrorEventLine(c.event_result)) << "and its last result";
    }
  }
}

TEST(HealthE2E, ACheckThatPassesKeepsTheServiceRunningAndAStopEndsTheRunningCheck) {
  WatchedService s(L"hcPass");
  const std::wstring report = testing_support::UniqueTempPath(L"check");
  // Passes after 1.5 s, so that a check is under way most of the time when the stop comes.
  s.service->SetText(L"HealthCommand",
                     ChildCommand(L"--mark \"" + s.marks + L"\" --report \"" + report +
                                  L"\" --exit-after 1500 --exit-code 0"));
  ASSERT_TRUE(s.service->Start());
  const auto child = s.AwaitChild();
  ASSERT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
  // Even with a full interval after each check's end, the second check begins by about 1 + 1.5 + 1
  // = 3.5 s, so two marks fit well within 5.2 s.
  Sleep(5200);
  EXPECT_EQ(s.service->State(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_GE(LineCount(s.marks), 2u);
  // Read before the stop, so that a check still running then can be examined through its process
  // handle afterwards.
  const auto check = testing_support::ReadChildReport(report);
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(EndedChildCode(child), 7u);
  // Without a process handle there is nothing to examine. With one, the wait of 0 ms demands that
  // the check had ended by the time the host did.
  if (check.process) {
    EXPECT_EQ(WaitForSingleObject(check.process.Get(), 0), WAIT_OBJECT_0)
        << "a check outlived the stop";
  }
  DeleteFileW(report.c_str());
}

TEST(HealthE2E, StatusShowsTheLastCheckAndWhenItRan) {
  WatchedService s(L"hcStatus");
  // Longer than the usual 1 s, so the failed result stays on show for about 2 s before the passing
  // check replaces it, enough for a status run to catch it.
  s.service->SetNumber(L"HealthIntervalSeconds", 2);
  const std::wstring first = testing_support::UniqueTempPath(L"first");
  s.service->SetText(L"HealthCommand", ChildCommand(L"--fail-first \"" + first +
                                                    L"\" --exit-after 0 --exit-code 0"));
  ASSERT_TRUE(s.service->Start());
  const auto child = s.AwaitChild();
  ASSERT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
  // The first check, 2 s after running, fails; the second, 2 s later, passes.
  auto status_once = [&](const std::vector<std::wstring>& arguments, const wchar_t* until) {
    // Polls up to 40 times with 250 ms between runs, so about 10 s plus the time of the runs. The
    // last run is returned even if the text never came, and the checks that follow then print what
    // it did say.
    e2e::CtlRun run;
    for (int i = 0; i < 40; ++i) {
      run = e2e::Ctl(arguments);
      if (run.out.find(until) != std::wstring::npos) break;
      Sleep(250);
    }
    return run;
  };
  const e2e::CtlRun failed = status_once({L"status", s.service->Name()}, L"exit code 3");
  EXPECT_EQ(failed.code, 0u) << Narrow(failed.err);
  EXPECT_NE(failed.out.find(L"Health check exit code 3 at "), std::wstring::npos)
      << Narrow(failed.out);
  EXPECT_NE(failed.out.find(L"1 failure in a row"), std::wstring::npos) << Narrow(failed.out);
  // The passing check must replace the outcome and also set the count of failures in a row back
  // from 1 to 0.
  const e2e::CtlRun passed =
      status_once({L"status", s.service->Name(), L"--json"}, L"\"passed\"");
  EXPECT_EQ(passed.code, 0u) << Narrow(passed.err);
  // The time varies from run to run, so only the beginning of its year is matched.
  for (const wchar_t* member : {L"\"outcome\": \"passed\"", L"\"exitCode\": 0",
                                L"\"failuresInRow\": 0", L"\"at\": \"20"})
    EXPECT_NE(passed.out.find(member), std::wstring::npos) << Narrow(member) << "\n"
                                                           << Narrow(passed.out);
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(EndedChildCode(child), 7u);
  DeleteFileW(first.c_str());
}

TEST(HealthE2E, AReaderHoldingTheBoardThroughARestartSeesTheNewHostsBoard) {
  WatchedService s(L"hcAgain");
  s.service->SetText(L"HealthCommand", ChildCommand(L"--exit-after 0 --exit-code 0"));
  ASSERT_TRUE(s.service->Start());
  const auto first = s.AwaitChild();
  ASSERT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
  // What a status or start still running during a quick restart holds.
  HANDLE reader = OpenFileMappingW(FILE_MAP_READ, FALSE,
                                   launch::HealthBoardName(s.service->Name()).c_str());
  ASSERT_NE(reader, nullptr) << GetLastError();
  // Zero as the size maps the whole section, whatever size the host gave it.
  const auto* view = static_cast<const launch::HealthBoardLayout*>(
      MapViewOfFile(reader, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // The program's id on the board, once it is another than Earlier.
  auto program_on_board = [&](DWORD earlier) {
    // Polls for up to about 20 s. Figures that cannot be read count as id 0, and on running out of
    // tries the last id seen is returned, be it 0 or the earlier one.
    DWORD id = 0;
    for (int i = 0; i < 80; ++i) {
      const auto figures = launch::ReadHealthFigures(*view);
      id = figures ? figures->ProgramProcessId : 0;
      if (id != 0 && id != earlier) break;
      Sleep(250);
    }
    return id;
  };
  // With 0 as the earlier id, the first program id to appear is accepted and must be the child's
  // own.
  EXPECT_EQ(program_on_board(0), first.id);
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);

  // A named mapping lives as long as a handle or view to it does, so the reader keeps the first
  // host's board in existence and the second host meets a board already there.
  ASSERT_TRUE(s.service->Start());
  const DWORD second = program_on_board(first.id);
  // The helper can give up with either 0 or the old id, so both have to be ruled out.
  EXPECT_NE(second, 0u) << "the new host writes the board the reader holds";
  EXPECT_NE(second, first.id);
  // A separate process that opens the board afresh must report the same program as the long-held
  // view.
  const e2e::CtlRun status = e2e::Ctl({L"status", s.service->Name(), L"--json"});
  EXPECT_NE(status.out.find(L"\"processId\": " + std::to_wstring(second)), std::wstring::npos)
      << Narrow(status.out);
  EXPECT_EQ(status.out.find(L"\"problem\""), std::wstring::npos) << Narrow(status.out);
  UnmapViewOfFile(view);
  CloseHandle(reader);
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
}

TEST(HealthE2E, AProgramWhoseMemoryGrowsIsRecycled) {
  ChildService s(L"hcMem");
  s.service->SetApplication(s.ChildCommandLine(L"--windows 1 --grow 4"));
  // No HealthCommand is set, so the memory limit is the one configured reason for a recycle; the
  // test child keeps growing until it is passed.
  s.service->SetNumber(L"MemoryLimitMB", 64);
  s.service->SetNumber(L"HealthIntervalSeconds", 1);
  s.service->SetNumber(L"EventLog", 1);
  ASSERT_TRUE(s.service->Start());
  const auto child = s.AwaitChild();
  EXPECT_EQ(s.service->WaitForHostExit(30000), kMemoryRecycle);
  EXPECT_EQ(EndedChildCode(child), 7u);
  if (e2e::WineStderr()) {
    // The quotes keep 64 from matching inside a longer number.
    EXPECT_TRUE(e2e::ErrorEventLine("\"64\"")) << "the limit";
  }
}

TEST(StartGateE2E, AFailingOrTimedOutGateFailsTheStartBeforeTheProgram) {
  struct Case {
    const char* what;
    std::wstring gate_options;
    std::string event_result;
  } cases[] = {
      {"fails", L"--exit-after 0 --exit-code 4", "exit code 4"},
      {"runs past its time-out", L"", "no answer within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChildService s(L"gateFail");
    s.service->SetApplication(s.ChildCommandLine(L"--windows 1"));
    s.service->SetText(L"StartGateCommand", ChildCommand(c.gate_options));
    s.service->SetNumber(L"StartGateTimeoutSeconds", 1);
    s.service->SetNumber(L"EventLog", 1);
    ASSERT_TRUE(s.service->Start());
    // Both refusals give the same exit code; the event's text is what tells a failed gate from a
    // timed-out one.
    EXPECT_EQ(s.service->WaitForHostExit(), kGateFailed);
    // The host has already ended, so no further waiting is needed: a ready event now would mean
    // the program had been started.
    EXPECT_FALSE(testing_support::WaitForNamedEvent(s.ready, 0)) << "the program started";
    if (e2e::WineStderr()) {
      EXPECT_TRUE(e2e::ErrorEventLine(c.event_result));
    }
  }
}

TEST(StartGateE2E, StartNamesTheGatesOwnExitCode) {
  ChildService s(L"gateCode");
  s.service->SetApplication(s.ChildCommandLine(L"--windows 1"));
  // Long enough for start to open the board while the host reports start pending.
  s.service->SetText(L"StartGateCommand", ChildCommand(L"--exit-after 1500 --exit-code 7"));
  // The name typed in another case than the service's: the same service, and the same board.
  std::wstring typed = s.service->Name();
  // Swaps the case of each letter, so a name with "gateCode" in it is typed with "GATEcODE".
  for (wchar_t& c : typed) c = iswupper(c) ? towlower(c) : towupper(c);
  // Started through the command-line tool because its error text is the subject. CtlStart repeats
  // only Wine's own start failure, so the gate's refusal comes back from the attempt that met it.
  const e2e::CtlRun started = e2e::CtlStart(typed);
  EXPECT_NE(started.code, 0u);
  EXPECT_NE(started.err.find(L"exit code 1068: the start gate refused the start: exit code 7"),
            std::wstring::npos)
      << Narrow(started.err);
}

TEST(StartGateE2E, AGateThatPassesLateHoldsTheStartPendingWithRisingCheckPoints) {
  ChildService s(L"gatePass");
  s.service->SetApplication(s.ChildCommandLine(L"--windows 1"));
  // The gate takes 4.5 s, long enough for several progress reports while the start is pending.
  s.service->SetText(L"StartGateCommand", ChildCommand(L"--exit-after 4500 --exit-code 0"));
  ASSERT_TRUE(s.service->Start());
  DWORD highest_check_point = 0;
  // Ends as soon as the service leaves the pending state; 80 rounds of 100 ms give at least 8 s,
  // well over the gate's 4.5 s.
  for (int i = 0; i < 80 && s.service->State() == SERVICE_START_PENDING; ++i) {
    const SERVICE_STATUS_PROCESS status = s.service->Query();
    // The state is tested again because the service may have moved on between the loop's query and
    // this one, and a running service's check point says nothing here.
    if (status.dwCurrentState == SERVICE_START_PENDING && status.dwCheckPoint > 0) {
      // Equal is allowed, since polling every 100 ms can see the same check point more than once.
      EXPECT_GE(status.dwCheckPoint, highest_check_point);
      EXPECT_GT(status.dwWaitHint, 0u);
      highest_check_point = status.dwCheckPoint;
    }
    Sleep(100);
  }
  // A value of 1 could come from a single report; 2 shows that the host went on reporting.
  EXPECT_GE(highest_check_point, 2u) << "the check point rose while the gate ran";
  EXPECT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
  const auto child = s.AwaitChild();
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(EndedChildCode(child), 7u);
}

TEST(StartGateE2E, AStopDuringTheGateEndsTheGateAndTheService) {
  ChildService s(L"gateStop");
  s.service->SetApplication(s.ChildCommandLine(L"--windows 1"));
  const std::wstring report = testing_support::UniqueTempPath(L"gate");
  const std::wstring ready = testing_support::UniqueName(L"gate-ready");
  s.service->SetText(L"StartGateCommand",
                     ChildCommand(L"--report \"" + report + L"\" --ready " + ready));
  ASSERT_TRUE(s.service->Start());
  // The stop must not be sent before the gate runs, or the test would show nothing about ending
  // it.
  ASSERT_TRUE(testing_support::WaitForNamedEvent(ready, 15000));
  // The handle is taken while the gate is alive, so its end can be confirmed after the host has
  // gone.
  const auto gate = testing_support::ReadChildReport(report);
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  // A stop asked for during the gate is an ordinary end with code 0, not a failed gate.
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_TRUE(s.service->WaitForState(SERVICE_STOPPED));
  ASSERT_TRUE(gate.process);
  EXPECT_EQ(WaitForSingleObject(gate.process.Get(), 0), WAIT_OBJECT_0) << "the gate ran on";
  EXPECT_FALSE(testing_support::WaitForNamedEvent(s.ready, 0)) << "the program started";
  DeleteFileW(report.c_str());
}

}  // namespace
