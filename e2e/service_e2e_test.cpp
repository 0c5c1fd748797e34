// The built vexKeplow.exe as the SCM runs it: real services in the test prefix, real
// registry values, real children. Exit codes are read in full from the host's process.
#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>  // after windows.h, which it needs

#include <string>
#include <vector>

#include "e2e/child_service.h"
#include "e2e/test_service.h"
#include "testing/child_script.h"
#include "testing/handle_count.h"

namespace {

using e2e::ChildService;
using e2e::EndedChildCode;
using e2e::ReportedChild;
using e2e::TestService;
using testing_support::TestChildPath;

// Starts services whose program is the test child and looks at each outcome from up to three
// sides: the state the SCM shows, the exit code of the host's process and that of the child. The
// child's code tells how it ended: its own code means that it closed by itself or on request, 0
// that it was terminated. Tests that check this code take hold of the child with AwaitChild()
// while it runs, then stop the service, wait for the host's end and read the code last.
constexpr DWORD kUnexpectedFailure = 0x8000FFFF;

// Milliseconds since the system started, in 64 bits, so differences do not suffer from the wrap of
// the 32-bit counter.
ULONGLONG Now() { return GetTickCount64(); }

// Both services are started before either is examined, so the two hosts run side by side, and the
// differing process ids show that each name has a host of its own.
TEST(ServiceE2E, TwoNamesFromOneExecutableRunAnswerAndStop) {
  ChildService a(L"svcA"), b(L"svcB");
  for (ChildService* s : {&a, &b}) {
    s->service->SetApplication(s->ChildCommandLine(L"--windows 1"));
    ASSERT_TRUE(s->service->Start()) << s->service->StartError();
  }
  for (ChildService* s : {&a, &b}) {
    ASSERT_TRUE(s->service->WaitForState(SERVICE_RUNNING));
    SERVICE_STATUS status = {};
    EXPECT_EQ(s->service->Control(SERVICE_CONTROL_INTERROGATE, &status), 0u);
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    // 5 is SERVICE_ACCEPT_STOP (1) plus SERVICE_ACCEPT_SHUTDOWN (4); pause and continue (2) are
    // not accepted.
    EXPECT_EQ(status.dwControlsAccepted, 5u);
  }
  EXPECT_NE(a.service->HostId(), b.service->HostId());
  ReportedChild child_a = a.AwaitChild(), child_b = b.AwaitChild();
  for (ChildService* s : {&a, &b}) {
    EXPECT_EQ(s->service->Control(SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(s->service->WaitForState(SERVICE_STOPPED));
    EXPECT_EQ(s->service->WaitForHostExit(), 0u);
  }
  EXPECT_EQ(EndedChildCode(child_a), 7u) << "closed through its window, not terminated";
  EXPECT_EQ(EndedChildCode(child_b), 7u);
}

TEST(ServiceE2E, StartedOutsideTheScmWritesNothingAndEndsWith1063) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  // Only the write end may reach the host; the read end stays with the test.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = startup.hStdError = write_end;
  startup.hStdInput = nullptr;
  std::wstring command_line = L"\"" + testing_support::HostPath() + L"\"";
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &info));
  // The test's own copy of the write end must go. While it is open the pipe has a writer, and the
  // ReadFile below would wait forever when the host has written nothing.
  CloseHandle(write_end);
  CloseHandle(info.hThread);
  // Wine's dispatcher gives up on a missing SCM connection after about 10 s.
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
  // 1063 is ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, the system's code for a process that the SCM
  // did not start.
  EXPECT_EQ(testing_support::ExitCodeOf(info.hProcess), 1063u);
  char buffer[256];
  DWORD read = 0;
  // With the last writer gone, an empty pipe makes the read fail at once, which is the result
  // wanted here. Anything the host had written would still be in the pipe and be read.
  const BOOL got = ReadFile(read_end, buffer, sizeof buffer, &read, nullptr);
  EXPECT_TRUE(!got || read == 0) << "the host wrote to its console";
  CloseHandle(info.hProcess);
  CloseHandle(read_end);
}

// The value's text must arrive unchanged, with nothing of the start parameters added. The exit
// code 11 differs from the child's usual 7, so it shows that the options in the value took effect.
TEST(ServiceE2E, ApplicationValueReplacesTheStartParameters) {
  ChildService s(L"fromRegistry");
  s.service->SetApplication(s.ChildCommandLine(L"--windows 1 --exit-code 11"));
  ASSERT_TRUE(s.service->Start({L"C:\\ignored.exe", L"ignored"}));
  ReportedChild child = s.AwaitChild();
  EXPECT_EQ(child.command_line, L"\"" + TestChildPath() + L"\" " + s.ChildOptions(L"--windows 1 --exit-code 11"));
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(EndedChildCode(child), 11u);
}

TEST(ServiceE2E, WithoutTheValueTheStartParametersNameTheProgram) {
  ChildService s(L"fromStart");
  ASSERT_TRUE(s.service->Start({TestChildPath(), L"--report", s.report, L"--ready", s.ready,
                                L"--windows", L"1"}));
  ReportedChild child = s.AwaitChild();
  // Built from start parameters, the line has two spaces after the program and quotes around each
  // parameter, needed or not. The comparison is exact, so a change in that form fails here.
  EXPECT_EQ(child.command_line, L"\"" + TestChildPath() + L"\"  \"--report\" \"" + s.report +
                                    L"\" \"--ready\" \"" + s.ready + L"\" \"--windows\" \"1\"");
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(EndedChildCode(child), 7u);
}

// Through the real SCM: the program's own splitting of its command line gives back every start
// parameter exactly. (Wine's SCM stops the parameters at the first empty one.)
TEST(ServiceE2E, HardStartParametersReachTheProgramExactly) {
  ChildService s(L"hardStart");
  const std::vector<std::wstring> parameters = {
      TestChildPath(), L"--report", s.report, L"--ready", s.ready, L"--windows", L"1",
      L"C:\\data\\", L"q\"q", L"a\\\\\"b", L"two words", L"Gr\u00fc\u00dfe"};
  ASSERT_TRUE(s.service->Start(parameters));
  ReportedChild child = s.AwaitChild();
  int count = 0;
  // The array and its strings are one block, so a single LocalFree releases them all.
  wchar_t** split = CommandLineToArgvW(child.command_line.c_str(), &count);
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(std::vector<std::wstring>(split, split + count), parameters);
  LocalFree(split);
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(EndedChildCode(child), 7u);
}

// The Parameters key exists but holds no Application value: the start parameters still name
// the program, as without the key.
TEST(ServiceE2E, ParametersKeyWithoutApplicationKeepsTheStartParameters) {
  ChildService s(L"keyNoValue");
  // Any value will do: it only makes the key exist.
  s.service->SetNumber(L"Unrelated", 1);
  ASSERT_TRUE(s.service->Start({TestChildPath(), L"--report", s.report, L"--ready", s.ready,
                                L"--windows", L"1"}));
  ReportedChild child = s.AwaitChild();
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(EndedChildCode(child), 7u);
}

// The last case has its top bit set and shows that all 32 bits of the child's code reach the
// host's exit code.
TEST(ServiceE2E, ChildEndingByItselfEndsTheHostWithItsCode) {
  struct Case {
    const wchar_t* options;
    DWORD code;
  } cases[] = {
      {L"--windows 1 --exit-after 1500 --exit-code 3", 3},  // while running
      {L"--exit-after 0 --exit-code 5", 5},                  // at once after its start
      {L"--exit-after 0 --exit-code 0xC0000005", 0xC0000005},
  };
  for (const auto& c : cases) {
    ChildService s(L"ownEnd");
    s.service->SetApplication(s.ChildCommandLine(c.options));
    ASSERT_TRUE(s.service->Start());
    EXPECT_EQ(s.service->WaitForHostExit(), c.code) << c.options;
    // The host made no stop pending or stopped report: the SCM still shows its last one.
    const DWORD state = s.service->State();
    // A child that ends at once may be gone before the host has reported running, so start pending
    // is accepted as well.
    EXPECT_TRUE(state == SERVICE_RUNNING || state == SERVICE_START_PENDING) << state;
  }
}

// The child takes 1500 ms to close. The lower bound of 1300 allows for coarse timers, and the
// upper bound of 4000 stays below the 5 s that the host waits after the close request, so a stop
// that sat out that limit would fail.
TEST(ServiceE2E, StopClosesAWindowChildInItsOwnTime) {
  ChildService s(L"politeStop");
  s.service->SetApplication(s.ChildCommandLine(L"--windows 1 --close-delay 1500 --exit-code 21"));
  ASSERT_TRUE(s.service->Start());
  ASSERT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
  ReportedChild child = s.AwaitChild();
  const ULONGLONG stop_sent = Now();
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_TRUE(s.service->WaitForState(SERVICE_STOP_PENDING, 1000));
  EXPECT_TRUE(s.service->WaitForState(SERVICE_STOPPED));
  const ULONGLONG stop_took = Now() - stop_sent;
  EXPECT_GE(stop_took, 1300u);
  EXPECT_LE(stop_took, 4000u) << "the stop waited for a time limit, not for the child";
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(EndedChildCode(child), 21u) << "the child's own exit code: it was not terminated";
}

// Two waits of 5 s make 10 s; the bounds leave half a second below for timers and 4 s above for a
// slow machine. The child's own code would be 7, so the 0 at the end proves the termination.
TEST(ServiceE2E, StopTerminatesAChildThatIgnoresEveryMessage) {
  ChildService s(L"stubbornStop");
  s.service->SetApplication(s.ChildCommandLine(L"--windows 1 --on-close ignore --on-quit ignore"));
  ASSERT_TRUE(s.service->Start());
  ASSERT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
  ReportedChild child = s.AwaitChild();
  const ULONGLONG stop_sent = Now();
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_TRUE(s.service->WaitForState(SERVICE_STOPPED, 20000));
  const ULONGLONG stop_took = Now() - stop_sent;
  EXPECT_GE(stop_took, 9500u) << "5 s after the close, 5 s after the quit";
  EXPECT_LE(stop_took, 14000u);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(EndedChildCode(child), 0u) << "terminated with exit code 0";
}

// Start() still succeeds, because the host itself did start; the program's failure shows only in
// the host's exit code and in a state that never became running.
TEST(ServiceE2E, ProgramThatCannotStartEndsTheHostWithTheSystemCode) {
  ChildService s(L"missing");
  s.service->SetApplication(L"\"C:\\no\\such\\folder\\program.exe\" --flag");
  ASSERT_TRUE(s.service->Start());
  EXPECT_EQ(s.service->WaitForHostExit(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(s.service->State(), static_cast<DWORD>(SERVICE_RUNNING)) << "running was reported";
}

// The value is there, but holds four bytes of number instead of text. Here too the start succeeds
// and the failure comes with the host's exit code.
TEST(ServiceE2E, ApplicationValueOfTheWrongTypeEndsTheHostWithUnexpected) {
  ChildService s(L"dword");
  const DWORD number = 1;
  s.service->SetApplicationData(REG_DWORD, &number, sizeof number);
  ASSERT_TRUE(s.service->Start());
  EXPECT_EQ(s.service->WaitForHostExit(), kUnexpectedFailure);
}

TEST(ServiceE2E, HostHoldsNoMoreHandlesAsItRuns) {
  ChildService s(L"handles");
  s.service->SetApplication(s.ChildCommandLine(L"--windows 1"));
  ASSERT_TRUE(s.service->Start());
  ASSERT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
  ReportedChild child = s.AwaitChild();
  // Lets the work of starting settle first, so that handles held only for a moment are not part of
  // the first count.
  Sleep(300);
  const size_t at_start = testing_support::CountProcessHandles(s.service->HostId());
  // A count of 0 means that the table could not be read; without this check two failed reads would
  // compare as equal.
  ASSERT_GT(at_start, 0u) << "the handle table could not be read";
  // Fifty controls make even one handle lost per control stand out clearly in the second count.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(s.service->Control(SERVICE_CONTROL_INTERROGATE), 0u);
  Sleep(300);
  EXPECT_EQ(testing_support::CountProcessHandles(s.service->HostId()), at_start);
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(EndedChildCode(child), 7u);
}

// The child ends by itself at about the moment the stop arrives. Either the child's end wins
// (the host ends with the child's code) or the stop does (stopped, exit code 0); never a hang,
// never a child left behind.
TEST(ServiceE2E, ChildEndingWhileAStopArrivesHasOneOfTwoOutcomes) {
  int child_won = 0, stop_won = 0;
  for (int run = 0; run < 12; ++run) {
    ChildService s(L"race");
    s.service->SetApplication(s.ChildCommandLine(L"--windows 1 --exit-after 400 --exit-code 9"));
    ASSERT_TRUE(s.service->Start());
    ReportedChild child = s.AwaitChild();
    // The waits run from 340 to 450 ms in steps of 10, around the child's end at 400 ms, so the
    // early runs favour the stop and the late ones the child.
    Sleep(340 + 10 * run);  // sweeps the stop across the child's own end
    // The result is not checked, since the host may already have ended and the control may then
    // fail.
    s.service->Control(SERVICE_CONTROL_STOP);
    const auto code = s.service->WaitForHostExit(15000);
    ASSERT_TRUE(code.has_value()) << "the host hung in run " << run;
    if (*code == 9) {
      ++child_won;
    } else {
      EXPECT_EQ(*code, 0u) << "run " << run;
      EXPECT_TRUE(s.service->WaitForState(SERVICE_STOPPED, 2000)) << "run " << run;
      ++stop_won;
    }
    EXPECT_TRUE(e2e::ProcessGone(child.id, 5000)) << "run " << run;
  }
  // The counts are printed but not tested: how the runs divide depends on the machine's timing,
  // and both outcomes are right.
  std::printf("race outcomes: child's end first %d, stop first %d\n", child_won, stop_won);
}

}  // namespace
