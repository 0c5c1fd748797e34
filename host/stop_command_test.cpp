// The stop command with real test children: one that ends the program, one that fails, one that
// hangs past the stop time, one that cannot start; and its output beside the program's.
#include "host/stop_command.h"

#include <gtest/gtest.h>

#include "output/rotating_file.h"
#include "testing/child_script.h"

namespace {

using host::CheckResult;
using host::RunStopCommand;
using testing_support::TestChildPath;

std::wstring ChildCommand(const std::wstring& options) {
  return L"\"" + TestChildPath() + L"\" " + options;
}

// A program that only its stop command ends: the named event that the command sets.
struct StubbornProgram {
  std::wstring event = testing_support::UniqueName(L"stop-command");
  std::wstring ready = testing_support::UniqueName(L"stop-command-ready");
  testing_support::Child child = testing_support::StartTestChild(
      L"--stop-event " + event + L" --exit-code 0 --windows 1 --on-close ignore --ready " + ready);
  // Its stop event exists once it is ready.
  StubbornProgram() { EXPECT_TRUE(testing_support::WaitForNamedEvent(ready, 10000)); }
  ~StubbornProgram() {
    ::TerminateProcess(child.process.Get(), 1);
    ::WaitForSingleObject(child.process.Get(), 5000);
  }
  bool Running() const { return ::WaitForSingleObject(child.process.Get(), 0) == WAIT_TIMEOUT; }
};

// Whether the process written in the report has gone (or never was).
bool Gone(const std::wstring& report) {
  const testing_support::ReportedChild reported = testing_support::ReadChildReport(report);
  return !reported.process ||
         ::WaitForSingleObject(reported.process.Get(), 5000) == WAIT_OBJECT_0;
}

TEST(StopCommand, EndsTheProgramFailsOrHangsAndTheStopGoesOn) {
  const std::wstring report = testing_support::UniqueTempPath(L"stop-command-report");
  struct Case {
    const char* what;
    std::wstring command;  // {event} becomes the program's stop event
    DWORD timeout;
    CheckResult::Kind outcome;
    DWORD code;
    bool program_ended;
  } cases[] = {
      {"a command that ends the program", L"--set-event {event} --exit-code 0 --exit-after 0",
       600000, CheckResult::Kind::Passed, 0, true},
      // A large time: the call returns at the command's failure, not at the time's end.
      {"a command that fails: the other steps follow at once", L"--exit-code 3 --exit-after 0",
       600000, CheckResult::Kind::Failed, 3, false},
      // Times long enough for a start under Wine, short enough for a test.
      {"a command that answers 0 but leaves the program running", L"--exit-code 0 --exit-after 0",
       2000, CheckResult::Kind::Passed, 0, false},
      {"a command that hangs past the stop time is ended", L"--report " + report, 2000,
       CheckResult::Kind::TimedOut, 0, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    StubbornProgram program;
    if (const size_t at = c.command.find(L"{event}"); at != std::wstring::npos)
      c.command.replace(at, 7, program.event);
    const host::StopCommandResult result =
        RunStopCommand(ChildCommand(c.command), {}, nullptr, program.child.process.Get(), c.timeout);
    EXPECT_EQ(result.Command.Outcome, c.outcome);
    EXPECT_EQ(result.Command.Code, c.code);
    EXPECT_EQ(result.ProgramEnded, c.program_ended);
    EXPECT_EQ(program.Running(), !c.program_ended);
    if (c.outcome == CheckResult::Kind::TimedOut) {
      EXPECT_TRUE(Gone(report)) << "the command outlived its time";
      EXPECT_EQ(result.Command.TimeoutSeconds, 2u);
    }
  }
  DeleteFileW(report.c_str());
}

TEST(StopCommand, ACommandThatCannotStartGivesTheSystemsCode) {
  StubbornProgram program;
  const host::StopCommandResult result =
      RunStopCommand(L"\"C:\\no such folder\\ctl.exe\" stop", {}, nullptr,
                     program.child.process.Get(), 600000);
  EXPECT_EQ(result.Command.Outcome, CheckResult::Kind::NotStarted);
  EXPECT_NE(result.Command.Code, 0u);
  EXPECT_FALSE(result.ProgramEnded);
  EXPECT_TRUE(program.Running());
}

// The command's lines land after what the file already holds; a name that is not there is not
// created, and the command then writes to the NUL device.
TEST(StopCommand, ItsOutputIsAppendedToTheProgramsOutputFile) {
  const std::wstring file = testing_support::UniqueTempPath(L"stop-command-output");
  HANDLE existing = CreateFileW(file.c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(existing, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(existing, "program\n", 8, &written, nullptr);
  {
    StubbornProgram program;
    const platform::UniqueFileHandle output = output::OpenForSharedAppend(file);
    ASSERT_TRUE(output);
    const host::StopCommandResult result = RunStopCommand(
        ChildCommand(L"--print 1 --set-event " + program.event + L" --exit-code 0 --exit-after 0"),
        {}, output.Get(), program.child.process.Get(), 600000);
    EXPECT_TRUE(result.ProgramEnded);
  }
  CloseHandle(existing);  // held open meanwhile, as the host's own writer holds it
  EXPECT_EQ(testing_support::ReadFileBytes(file).value_or(""), "program\nout 1\nerr 1\n");
  DeleteFileW(file.c_str());
  EXPECT_FALSE(output::OpenForSharedAppend(file));
  EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
