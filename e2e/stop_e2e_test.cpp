// The optional stop values under Wine's real SCM, with the test child and with real programs:
// Ctrl+C to a console program, the program's whole process tree, and the time per wait.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/child_service.h"
#include "e2e/test_service.h"
#include "testing/child_script.h"

namespace {

using e2e::ChildService;
using e2e::EndedChildCode;
using e2e::ProcessGone;
using e2e::ReportedChild;
using e2e::TestService;

ULONGLONG Now() { return GetTickCount64(); }

// The ids of the processes whose parent is this one, from a snapshot of the system.
std::vector<DWORD> ChildrenOf(DWORD parent) {
  std::vector<DWORD> children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ParentProcessID == parent && entry.th32ProcessID != parent)
      children.push_back(entry.th32ProcessID);
  CloseHandle(snapshot);
  return children;
}

// The first child of this process whose program file has this name, waited for up to 10 s.
DWORD AwaitChildNamed(DWORD parent, const std::wstring& exe_name) {
  const ULONGLONG deadline = Now() + 10000;
  while (Now() < deadline) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && found == 0;
         more = Process32NextW(snapshot, &entry))
      if (entry.th32ParentProcessID == parent && _wcsicmp(entry.szExeFile, exe_name.c_str()) == 0)
        found = entry.th32ProcessID;
    CloseHandle(snapshot);
    if (found != 0) return found;
    Sleep(20);
  }
  return 0;
}

// True once the GUI program has shown its window and waits for input (its windows are on the
// service's own desktop, out of the test's sight); false after 10 s.
bool AwaitInputIdle(DWORD process_id) {
  platform::UniqueKernelHandle process(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, process_id));
  return process && WaitForInputIdle(process.Get(), 10000) == 0;
}

// Sends the stop and returns how long the SCM took to show the service stopped.
ULONGLONG TimedStop(TestService& service, DWORD limit = 20000) {
  const ULONGLONG stop_sent = Now();
  EXPECT_EQ(service.Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_TRUE(service.WaitForState(SERVICE_STOPPED, limit));
  return Now() - stop_sent;
}

// Ends a process that a case left running on purpose (today's behaviour without the tree).
void EndLeftover(DWORD id) {
  if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
  }
}

TEST(StopE2E, ConsoleChildStopsOnCtrlCWithinASecond) {
  ChildService s(L"ctrlC");
  const std::wstring log = testing_support::UniqueTempPath(L"ctrlC-log");
  s.service->SetApplication(
      s.ChildCommandLine(L"--ctrl-c exit --exit-code 12 --log \"" + log + L"\""));
  s.service->SetNumber(L"StopCtrlC", 1);
  ASSERT_TRUE(s.service->Start());
  ASSERT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
  ReportedChild child = s.AwaitChild();
  EXPECT_LT(TimedStop(*s.service), 1000u);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(EndedChildCode(child), 12u) << "ended by its own Ctrl+C handler";
  EXPECT_EQ(testing_support::ReadLines(log), std::vector<std::wstring>{L"ctrl-c"});
  DeleteFileW(log.c_str());
}

// A GUI program has no console: nothing is sent, nothing waited for, its window closes it.
TEST(StopE2E, CtrlCToAWindowProgramCostsNoWait) {
  TestService service(L"ctrlCNotepad");
  service.SetApplication(L"C:\\windows\\notepad.exe");
  service.SetNumber(L"StopCtrlC", 1);
  ASSERT_TRUE(service.Start());
  ASSERT_TRUE(service.WaitForState(SERVICE_RUNNING));
  const DWORD notepad = AwaitChildNamed(service.HostId(), L"notepad.exe");
  ASSERT_NE(notepad, 0u);
  ASSERT_TRUE(AwaitInputIdle(notepad)) << "notepad did not come up";
  EXPECT_LT(TimedStop(service), 1000u);
  EXPECT_EQ(service.WaitForHostExit(), 0u);
  EXPECT_TRUE(ProcessGone(notepad, 2000));
}

TEST(StopE2E, CmdRunningPingStopsWithinASecondWithNothingLeft) {
  TestService service(L"cmdPing");
  service.SetApplication(
      L"C:\\windows\\system32\\cmd.exe /c C:\\windows\\system32\\ping.exe -n 60 127.0.0.1");
  service.SetNumber(L"StopCtrlC", 1);
  service.SetNumber(L"StopProcessTree", 1);
  ASSERT_TRUE(service.Start());
  ASSERT_TRUE(service.WaitForState(SERVICE_RUNNING));
  const DWORD cmd = AwaitChildNamed(service.HostId(), L"cmd.exe");
  ASSERT_NE(cmd, 0u);
  const DWORD ping = AwaitChildNamed(cmd, L"ping.exe");
  ASSERT_NE(ping, 0u);
  EXPECT_LT(TimedStop(service), 1000u);
  EXPECT_EQ(service.WaitForHostExit(), 0u);
  EXPECT_TRUE(ProcessGone(cmd)) << "cmd.exe outlived the stop";
  EXPECT_TRUE(ProcessGone(ping)) << "ping.exe outlived the stop";
  EXPECT_TRUE(ChildrenOf(cmd).empty());
}

// No console handler and no window that listens: after the two waits of 1 s the job ends the
// program and its grandchild alike.
TEST(StopE2E, TreeWithoutPoliteWayOutIsEndedAfterTheLastWait) {
  ChildService s(L"treeForced");
  s.service->SetApplication(s.ChildCommandLine(L"--ctrl-c ignore --spawn \"--exit-code 4\""));
  s.service->SetNumber(L"StopProcessTree", 1);
  s.service->SetNumber(L"StopTimeout", 1000);
  ASSERT_TRUE(s.service->Start());
  ASSERT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
  ReportedChild child = s.AwaitChild();
  ASSERT_NE(child.grandchild, 0u);
  ASSERT_FALSE(ProcessGone(child.grandchild));
  const ULONGLONG stop_took = TimedStop(*s.service);
  EXPECT_GE(stop_took, 1800u) << "two waits of 1 s";
  EXPECT_LE(stop_took, 4000u);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(EndedChildCode(child), 0u) << "ended with the job, exit code 0";
  EXPECT_TRUE(ProcessGone(child.grandchild, 2000)) << "the grandchild outlived the stop";
}

// A window in the grandchild is asked to close like the program's own.
TEST(StopE2E, TreeStopClosesTheWindowsOfTheWholeTree) {
  ChildService s(L"treeWindows");
  // The grandchild closes well before the program, which would take it along when it ends.
  const std::wstring grandchild_ready = testing_support::UniqueName(L"grandchild-ready");
  s.service->SetApplication(
      s.ChildCommandLine(L"--windows 1 --close-delay 1500 --spawn \"--windows 1 --close-delay "
                         L"100 --exit-code 6 --ready " +
                         grandchild_ready + L"\""));
  s.service->SetNumber(L"StopProcessTree", 1);
  ASSERT_TRUE(s.service->Start());
  ASSERT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
  ReportedChild child = s.AwaitChild();
  ASSERT_NE(child.grandchild, 0u);
  platform::UniqueKernelHandle grandchild(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.grandchild));
  ASSERT_TRUE(grandchild);
  ASSERT_TRUE(testing_support::WaitForNamedEvent(grandchild_ready, 10000));
  EXPECT_LT(TimedStop(*s.service), 4000u) << "the stop waited a whole step";
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(EndedChildCode(child), 7u);
  ASSERT_EQ(WaitForSingleObject(grandchild.Get(), 2000), WAIT_OBJECT_0);
  EXPECT_EQ(testing_support::ExitCodeOf(grandchild.Get()), 6u) << "closed, not ended by force";
}

TEST(StopE2E, ProgramEndingByItselfTakesItsTreeOnlyWithTheTreeOption) {
  for (const DWORD tree : {1u, 0u}) {
    ChildService s(L"ownEndTree");
    s.service->SetApplication(
        s.ChildCommandLine(L"--exit-after 1000 --exit-code 3 --spawn \"--exit-code 2\""));
    s.service->SetNumber(L"StopProcessTree", tree);
    ASSERT_TRUE(s.service->Start());
    ReportedChild child = s.AwaitChild();
    ASSERT_NE(child.grandchild, 0u);
    EXPECT_EQ(s.service->WaitForHostExit(), 3u) << "tree " << tree;
    if (tree == 1) {
      EXPECT_TRUE(ProcessGone(child.grandchild, 2000)) << "the grandchild outlived the host";
    } else {
      EXPECT_FALSE(ProcessGone(child.grandchild, 500)) << "today's behaviour: it stays";
      EndLeftover(child.grandchild);
    }
  }
}

TEST(StopE2E, StopTimeoutSetsEachWaitOfAStubbornWindowChild) {
  ChildService s(L"stopTimeout");
  s.service->SetApplication(s.ChildCommandLine(L"--windows 1 --on-close ignore --on-quit ignore"));
  s.service->SetNumber(L"StopTimeout", 1000);
  ASSERT_TRUE(s.service->Start());
  ASSERT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
  ReportedChild child = s.AwaitChild();
  const ULONGLONG stop_took = TimedStop(*s.service);
  EXPECT_GE(stop_took, 1800u) << "1 s after the close, 1 s after the quit";
  EXPECT_LE(stop_took, 4000u);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(EndedChildCode(child), 0u) << "terminated with exit code 0";
}

TEST(StopE2E, PreShutdownIsAcceptedOnlyWithTheValue) {
  struct Case {
    bool present;
    DWORD value;
    DWORD accepted;
  } cases[] = {
      {false, 0, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN},
      {true, 0, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN},
      {true, 1, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN},
  };
  for (const auto& c : cases) {
    ChildService s(L"preshutdown");
    s.service->SetApplication(s.ChildCommandLine(L"--windows 1"));
    if (c.present) s.service->SetNumber(L"StopOnPreshutdown", c.value);
    ASSERT_TRUE(s.service->Start());
    ASSERT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
    ReportedChild child = s.AwaitChild();
    EXPECT_EQ(s.service->Query().dwControlsAccepted, c.accepted) << c.present << c.value;
    EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(s.service->WaitForState(SERVICE_STOPPED));
    EXPECT_EQ(s.service->WaitForHostExit(), 0u);
    EXPECT_EQ(EndedChildCode(child), 7u);
  }
}

// A stop-pending report as a controller polling QueryServiceStatusEx sees it.
struct PendingSeen {
  DWORD check_point, wait_hint;
  bool operator==(const PendingSeen&) const = default;
};
void PrintTo(const PendingSeen& seen, std::ostream* out) {
  *out << "(" << seen.check_point << ", " << seen.wait_hint << ")";
}
std::vector<PendingSeen> StopWatchingProgress(TestService& service) {
  std::vector<PendingSeen> seen;
  EXPECT_EQ(service.Control(SERVICE_CONTROL_STOP), 0u);
  const ULONGLONG deadline = Now() + 20000;
  for (;;) {
    const SERVICE_STATUS_PROCESS status = service.Query();
    if (status.dwCurrentState == SERVICE_STOPPED || Now() > deadline) break;
    const PendingSeen now{status.dwCheckPoint, status.dwWaitHint};
    if (status.dwCurrentState == SERVICE_STOP_PENDING && (seen.empty() || !(seen.back() == now)))
      seen.push_back(now);
    Sleep(10);
  }
  EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_STOPPED));
  return seen;
}

// With a stop value, the check point rises at every step and each wait hint covers its step:
// 1 s for the close and for the quit of a window program that ignores both, plus the host's
// margin. The short steps (the first look, the forced end) may pass between two polls. With no
// value, a stop that takes a second shows neither, as always.
TEST(StopE2E, StopPendingReportsShowTheStepsOnlyWithAStopValue) {
  struct Case {
    bool stop_value;
    const wchar_t* child;
    DWORD child_code;
  } cases[] = {{true, L"--windows 1 --on-close ignore --on-quit ignore", 0},
               {false, L"--windows 1 --close-delay 1000", 7}};
  for (const auto& c : cases) {
    ChildService s(L"stopProgress");
    s.service->SetApplication(s.ChildCommandLine(c.child));
    if (c.stop_value) s.service->SetNumber(L"StopTimeout", 1000);
    ASSERT_TRUE(s.service->Start());
    ASSERT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
    ReportedChild child = s.AwaitChild();
    const std::vector<PendingSeen> seen = StopWatchingProgress(*s.service);
    EXPECT_EQ(s.service->WaitForHostExit(), 0u);
    EXPECT_EQ(EndedChildCode(child), c.child_code);
    if (!c.stop_value) {
      EXPECT_EQ(seen, (std::vector<PendingSeen>{{0, 0}}));
      continue;
    }
    ASSERT_FALSE(seen.empty());
    for (size_t i = 1; i < seen.size(); ++i)
      EXPECT_GT(seen[i].check_point, seen[i - 1].check_point) << "seen " << i;
    for (const PendingSeen& report : seen) {
      EXPECT_GE(report.check_point, 1u);
      EXPECT_LE(report.check_point, 4u);
      EXPECT_GT(report.wait_hint, 0u) << "check point " << report.check_point;
    }
    for (const PendingSeen step : {PendingSeen{2, 3000}, PendingSeen{3, 3000}})
      EXPECT_NE(std::find(seen.begin(), seen.end(), step), seen.end())
          << "check point " << step.check_point << " with its hint not seen";
  }
}

TEST(StopE2E, UnusableStopValuesFailTheStart) {
  struct Case {
    const wchar_t* name;
    bool text;  // REG_SZ "1" instead of a REG_DWORD
    DWORD number;
    DWORD code;
  } cases[] = {
      {L"StopCtrlC", true, 0, ERROR_DATATYPE_MISMATCH},
      {L"StopCtrlC", false, 2, ERROR_INVALID_DATA},
      {L"StopProcessTree", true, 0, ERROR_DATATYPE_MISMATCH},
      {L"StopProcessTree", false, 7, ERROR_INVALID_DATA},
      {L"StopTimeout", true, 0, ERROR_DATATYPE_MISMATCH},
      {L"StopTimeout", false, 99, ERROR_INVALID_DATA},
      {L"StopTimeout", false, 600001, ERROR_INVALID_DATA},
      {L"StopOnPreshutdown", true, 0, ERROR_DATATYPE_MISMATCH},
      {L"StopOnPreshutdown", false, 2, ERROR_INVALID_DATA},
  };
  for (const auto& c : cases) {
    ChildService s(L"badStop");
    s.service->SetApplication(s.ChildCommandLine(L""));
    if (c.text)
      s.service->SetText(c.name, L"1");
    else
      s.service->SetNumber(c.name, c.number);
    ASSERT_TRUE(s.service->Start());
    EXPECT_EQ(s.service->WaitForHostExit(), c.code) << c.name << " " << c.number;
    EXPECT_FALSE(testing_support::WaitForNamedEvent(s.ready, 0)) << "the program was started";
  }
}

}  // namespace

// A program that ignores every message and Ctrl+C, and ends only when its own stop command
// signals it: the command ends it, no step after it is taken, and the command's lines join the
// program's output file.
TEST(StopE2E, StopCommandEndsAStubbornProgramWithoutTermination) {
  ChildService s(L"stopCommand");
  const std::wstring log = testing_support::UniqueTempPath(L"stopCommand-log");
  const std::wstring output = testing_support::UniqueTempPath(L"stopCommand-out");
  const std::wstring event = testing_support::UniqueName(L"stopCommand-event");
  s.service->SetApplication(s.ChildCommandLine(
      L"--windows 1 --on-close ignore --on-quit ignore --ctrl-c ignore --exit-code 21 "
      L"--stop-event " + event + L" --log \"" + log + L"\""));
  s.service->SetText(L"StopCommand", L"\"" + testing_support::TestChildPath() +
                                         L"\" --print 1 --set-event " + event +
                                         L" --exit-code 0 --exit-after 0");
  s.service->SetText(L"OutputFile", output);
  s.service->SetNumber(L"StopCtrlC", 1);
  s.service->SetNumber(L"StopTimeout", 5000);
  ASSERT_TRUE(s.service->Start());
  ASSERT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
  ReportedChild child = s.AwaitChild();
  EXPECT_LT(TimedStop(*s.service), 5000u) << "ended by the command, not after the waits";
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(EndedChildCode(child), 21u) << "ended by itself on its stop command's signal";
  EXPECT_TRUE(testing_support::ReadLines(log).empty()) << "no window step was taken";
  const std::string written = testing_support::ReadFileBytes(output).value_or("");
  EXPECT_NE(written.find("out 1\n"), std::string::npos) << written;
  DeleteFileW(log.c_str());
  DeleteFileW(output.c_str());
}

// The post-start command runs once the service is RUNNING, the post-stop command once the
// program has ended at the stop: one file shows the order (each command marks it, the program
// logs its WM_CLOSE there).
TEST(StopE2E, PostStartAndPostStopCommandsRunAroundTheProgram) {
  ChildService s(L"hooks");
  const std::wstring trail = testing_support::UniqueTempPath(L"hooks-trail");
  s.service->SetApplication(s.ChildCommandLine(L"--windows 1 --log \"" + trail + L"\""));
  const std::wstring mark = L"\"" + testing_support::TestChildPath() + L"\" --mark \"" + trail +
                            L"\" --exit-code 0 --exit-after 0";
  s.service->SetText(L"PostStartCommand", mark);
  s.service->SetText(L"PostStopCommand", mark);
  s.service->SetNumber(L"HookTimeoutSeconds", 10);
  ASSERT_TRUE(s.service->Start());
  ASSERT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
  ReportedChild child = s.AwaitChild();
  const ULONGLONG deadline = Now() + 10000;
  while (testing_support::ReadLines(trail).empty() && Now() < deadline) Sleep(50);
  ASSERT_EQ(testing_support::ReadLines(trail).size(), 1u) << "the post-start command did not run";
  TimedStop(*s.service);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(EndedChildCode(child), 7u) << "closed on WM_CLOSE";
  const std::vector<std::wstring> lines = testing_support::ReadLines(trail);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(lines.front().starts_with(L"ran pid=")) << lines.front();
  EXPECT_TRUE(lines[1].starts_with(L"close")) << lines[1];
  EXPECT_TRUE(lines.back().starts_with(L"ran pid=")) << "post-stop last: " << lines.back().size();
  DeleteFileW(trail.c_str());
}

// Real programs nobody here wrote: ping, which has no window and is not given Ctrl+C, so that
// without its stop command the stop would wait twice StopTimeout and terminate it; the system's
// taskkill as that command ends it at once.
TEST(StopE2E, TaskkillAsTheStopCommandEndsPingWithinTheFirstWait) {
  TestService service(L"stopCommandPing");
  service.SetApplication(L"C:\\windows\\system32\\ping.exe -n 60 127.0.0.1");
  service.SetText(L"StopCommand", L"C:\\windows\\system32\\taskkill.exe /f /im ping.exe");
  service.SetNumber(L"StopTimeout", 3000);
  ASSERT_TRUE(service.Start());
  ASSERT_TRUE(service.WaitForState(SERVICE_RUNNING));
  const DWORD ping = AwaitChildNamed(service.HostId(), L"ping.exe");
  ASSERT_NE(ping, 0u);
  EXPECT_LT(TimedStop(service), 3000u) << "ended by the command, not after the waits";
  EXPECT_EQ(service.WaitForHostExit(), 0u);
  EXPECT_TRUE(ProcessGone(ping, 2000));
}
