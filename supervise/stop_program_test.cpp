#include "supervise/stop_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launch/start_process.h"
#include "platform/unique_handle.h"
#include "supervise/console_ctrl.h"
#include "supervise/process_tree.h"
#include "supervise/test_child.h"
#include "testing/child_script.h"
#include "testing/os_double.h"

namespace {

using supervise::StopProgram;
using supervise::StopSteps;
using supervise_test::Stopwatch;

// Real Windows, recording the console and job calls and the waits, with single refusals.
class StopOs : public testing_support::OsDouble {
 public:
  bool refuse_attach = false;
  bool refuse_ignore = false;       // SetConsoleCtrlHandler
  bool refuse_job_end = false;      // TerminateJobObject
  std::vector<std::wstring> calls;  // console and job calls, in order
  std::vector<DWORD> waits;         // the time of each wait for a process

  BOOL FreeConsole() override {
    calls.push_back(L"free");
    return RealWinApi::FreeConsole();
  }
  BOOL AttachConsole(DWORD id) override {
    calls.push_back(L"attach");
    if (refuse_attach) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    return RealWinApi::AttachConsole(id);
  }
  BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) override {
    calls.push_back(handler != nullptr ? L"handler" : add ? L"ignore" : L"heed");
    return refuse_ignore ? FALSE : RealWinApi::SetConsoleCtrlHandler(handler, add);
  }
  BOOL GenerateConsoleCtrlEvent(DWORD event, DWORD group) override {
    calls.push_back(L"ctrl-c");
    return RealWinApi::GenerateConsoleCtrlEvent(event, group);
  }
  BOOL TerminateJobObject(HANDLE job, UINT code) override {
    calls.push_back(L"end job");
    return refuse_job_end ? FALSE : RealWinApi::TerminateJobObject(job, code);
  }
  BOOL TerminateProcess(HANDLE process, UINT code) override {
    calls.push_back(L"end process");
    return RealWinApi::TerminateProcess(process, code);
  }
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    waits.push_back(milliseconds);
    return RealWinApi::WaitForSingleObject(handle, milliseconds);
  }
};

// A test child started by StartProcess as the host starts it: with StopCtrlC a console of its
// own, with StopProcessTree inside a job. Ended for sure when the test is done.
class Program {
 public:
  Program(const std::wstring& options, bool own_console, HANDLE job) {
    const std::wstring ready = testing_support::UniqueName(L"stop-ready");
    launch::StartExtras extras;
    if (own_console) extras.CreationFlags = CREATE_NEW_CONSOLE;
    extras.Job = job;
    process_.Reset(
        launch::StartProcess(testing_support::TestChildPath(),
                             options + L" --report \"" + report_ + L"\" --ready " + ready, extras));
    EXPECT_TRUE(testing_support::WaitForNamedEvent(ready, 10000)) << "the program did not start";
    grandchild_ = testing_support::ReadChildReport(report_).grandchild;
    // Held from now on: a process that nobody holds is gone once it has ended, and its id may
    // then be another's.
    if (grandchild_ != 0)
      grandchild_process_.Reset(::OpenProcess(
          SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, grandchild_));
  }
  ~Program() {
    ::TerminateProcess(process_.Get(), 1);
    if (grandchild_process_) ::TerminateProcess(grandchild_process_.Get(), 1);
    ::DeleteFileW(report_.c_str());
  }
  HANDLE Handle() const { return process_.Get(); }
  DWORD Grandchild() const { return grandchild_; }
  DWORD ExitCode() const { return testing_support::ExitCodeOf(process_.Get()); }
  // The grandchild's exit code once it has ended (up to 5 s); STILL_ACTIVE if not.
  DWORD GrandchildEndedCode() const {
    if (!grandchild_process_) return 0xFFFFFFFF;  // gone before it could be held
    ::WaitForSingleObject(grandchild_process_.Get(), 5000);
    return testing_support::ExitCodeOf(grandchild_process_.Get());
  }

 private:
  const std::wstring report_ = testing_support::UniqueTempPath(L"stop-report");
  platform::UniqueKernelHandle process_;
  DWORD grandchild_ = 0;
  platform::UniqueKernelHandle grandchild_process_;
};

// The exit code of a process known by id once it has ended (up to 5 s); STILL_ACTIVE if not.
DWORD EndedCode(DWORD id) {
  platform::UniqueKernelHandle process(
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process) return 0xFFFFFFFF;  // gone and forgotten
  ::WaitForSingleObject(process.Get(), 5000);
  return testing_support::ExitCodeOf(process.Get());
}

TEST(StopProgramCtrlC, ConsoleProgramEndsOnItWithItsOwnCode) {
  StopOs os;
  platform::ScopedWinApi scoped(os);
  Program program(L"--ctrl-c exit --exit-code 12", true, nullptr);
  Stopwatch watch;
  EXPECT_TRUE(StopProgram(program.Handle(), {.Timeout = 5000, .CtrlC = true}));
  EXPECT_LT(watch.Elapsed(), 2000u);
  EXPECT_EQ(program.ExitCode(), 12u);
  EXPECT_EQ(os.calls, (std::vector<std::wstring>{L"free", L"attach", L"ignore", L"ctrl-c",
                                                  L"free", L"handler", L"heed"}));
}

// The host's Ctrl+C leaves nothing behind that a program it starts later inherits: a restarted
// program that keeps the system's handling of Ctrl+C (most do) still ends on the next one.
TEST(StopProgramCtrlC, AProgramStartedAfterOneIsSentStillEndsOnIt) {
  {
    Program first(L"--ctrl-c exit", true, nullptr);
    EXPECT_TRUE(StopProgram(first.Handle(), {.Timeout = 5000, .CtrlC = true}));
  }
  Program next(L"", true, nullptr);
  supervise::StopOutcome outcome;
  EXPECT_TRUE(StopProgram(next.Handle(), {.Timeout = 3000, .CtrlC = true, .Outcome = &outcome}));
  EXPECT_TRUE(outcome.CtrlCSent);
  EXPECT_FALSE(outcome.Forced) << "the program ignored Ctrl+C";
  EXPECT_EQ(outcome.LastStep, supervise::StopStep::CtrlC);
}

// Nothing sent, no wait for it: only the two window waits follow, then the forced end.
TEST(StopProgramCtrlC, WhenNothingCanBeSentNoTimeIsSpentOnIt) {
  struct Case {
    bool refuse_attach, refuse_ignore;
    std::vector<std::wstring> calls;
  } cases[] = {
      {true, false, {L"free", L"attach", L"end process"}},
      {false, true, {L"free", L"attach", L"ignore", L"free", L"end process"}},
  };
  for (const auto& c : cases) {
    StopOs os;
    os.refuse_attach = c.refuse_attach;
    os.refuse_ignore = c.refuse_ignore;
    platform::ScopedWinApi scoped(os);
    Program program(L"--ctrl-c ignore", true, nullptr);
    EXPECT_TRUE(StopProgram(program.Handle(), {.Timeout = 200, .CtrlC = true}));
    EXPECT_EQ(os.calls, c.calls);
    EXPECT_EQ(os.waits, (std::vector<DWORD>{0, 200, 200})) << "no wait after a Ctrl+C not sent";
    EXPECT_EQ(EndedCode(::GetProcessId(program.Handle())), 0u) << "ended by force";
  }
}

TEST(StopProgramTree, WhatIgnoresEveryStepIsEndedWithTheJob) {
  StopOs os;
  platform::ScopedWinApi scoped(os);
  platform::UniqueKernelHandle job = supervise::CreateProcessTreeJob();
  Program program(L"--ctrl-c ignore --spawn \"--ctrl-c ignore --exit-code 2\"", true, job.Get());
  ASSERT_NE(program.Grandchild(), 0u);
  Stopwatch watch;
  EXPECT_TRUE(StopProgram(program.Handle(), {.Timeout = 200, .CtrlC = true, .Job = job.Get()}));
  EXPECT_GE(watch.Elapsed(), 550u) << "three waits of 200 ms";
  EXPECT_EQ(os.calls.back(), L"end job");
  EXPECT_EQ(EndedCode(::GetProcessId(program.Handle())), 0u);
  EXPECT_EQ(program.GrandchildEndedCode(), 0u);
}

// The program's end is its tree's end: the grandchild, asked like the program but slower, goes
// with the job as soon as the program has ended.
TEST(StopProgramTree, WhatTheProgramLeavesRunningGoesWithIt) {
  StopOs os;
  platform::ScopedWinApi scoped(os);
  platform::UniqueKernelHandle job = supervise::CreateProcessTreeJob();
  Program program(L"--windows 1 --exit-code 5 --spawn \"--on-close ignore --windows 1\"", false,
                  job.Get());
  ASSERT_NE(program.Grandchild(), 0u);
  EXPECT_TRUE(StopProgram(program.Handle(), {.Timeout = 5000, .Job = job.Get()}));
  EXPECT_EQ(program.ExitCode(), 5u) << "closed through its window";
  EXPECT_EQ(os.calls, std::vector<std::wstring>{L"end job"});
  EXPECT_EQ(program.GrandchildEndedCode(), 0u);
}

// A child asked to break away (an updater that must outlive its program) starts outside the
// job, as it would without StopProcessTree, and outlives the stop; any other stays in.
TEST(StopProgramTree, AChildAskedToBreakAwayLeavesTheJobAndNoOtherDoes) {
  struct Case {
    const wchar_t* flags;
    bool in_job;
  };
  const Case cases[] = {{L"0x1000000", false},  // CREATE_BREAKAWAY_FROM_JOB
                        {L"0", true}};
  for (const Case& c : cases) {
    platform::UniqueKernelHandle job = supervise::CreateProcessTreeJob();
    Program program(L"--windows 1 --spawn \"--windows 1\" --spawn-flags " + std::wstring(c.flags),
                    false, job.Get());
    ASSERT_NE(program.Grandchild(), 0u) << "the child's start was refused: flags " << c.flags;
    std::vector<DWORD> ids;
    ASSERT_TRUE(supervise::JobProcessIds(job.Get(), ids));
    const bool in_job = std::find(ids.begin(), ids.end(), program.Grandchild()) != ids.end();
    EXPECT_EQ(in_job, c.in_job) << "flags " << c.flags;
    job.Reset();  // kill on close: the job's processes end, one that broke away does not
    platform::UniqueKernelHandle grandchild(
        ::OpenProcess(SYNCHRONIZE, FALSE, program.Grandchild()));
    EXPECT_EQ(grandchild && ::WaitForSingleObject(grandchild.Get(), 2000) == WAIT_TIMEOUT,
              !c.in_job)
        << "flags " << c.flags;
  }
}

TEST(StopProgramTree, RefusedJobEndFallsBackToTheProgram) {
  StopOs os;
  os.refuse_job_end = true;
  platform::ScopedWinApi scoped(os);
  platform::UniqueKernelHandle job = supervise::CreateProcessTreeJob();
  Program program(L"", false, job.Get());
  EXPECT_TRUE(StopProgram(program.Handle(), {.Timeout = 100, .Job = job.Get()}));
  EXPECT_EQ(os.calls, (std::vector<std::wstring>{L"end job", L"end process"}));
  EXPECT_EQ(EndedCode(::GetProcessId(program.Handle())), 0u);
}

// What the observer hears: each step taken, with its wait, after the waits before it and
// before its own. With an observer the plain close makes the calls of CloseProcess.
TEST(StopProgramObserver, HearsEachStepTakenJustBeforeIt) {
  using supervise::StopStep;
  struct Heard {
    StopStep step;
    DWORD wait;
    size_t waits_before;  // waits for the program already made when it was told
    bool operator==(const Heard&) const = default;
  };
  struct Case {
    const char* name;
    const wchar_t* options;
    bool ctrl_c, tree;
    std::vector<Heard> heard;
    std::vector<std::wstring> calls;
    std::vector<DWORD> waits;
  } cases[] = {
      {"stubborn window",
       L"--windows 1 --on-close ignore --on-quit ignore",
       false,
       false,
       {{StopStep::WindowClose, 200, 1}, {StopStep::Quit, 200, 2}, {StopStep::ForcedEnd, 0, 3}},
       {L"end process"},
       {0, 200, 200}},
      {"window that closes", L"--windows 1", false, false, {{StopStep::WindowClose, 200, 1}}, {},
       {0, 200}},
      {"console tree that ignores everything",
       L"--ctrl-c ignore",
       true,
       true,
       {{StopStep::CtrlC, 200, 1},
        {StopStep::WindowClose, 200, 2},
        {StopStep::Quit, 200, 3},
        {StopStep::ForcedEnd, 0, 4}},
       {L"free", L"attach", L"ignore", L"ctrl-c", L"free", L"handler", L"heed", L"end job"},
       {0, 200, 200, 200}},
  };
  for (const auto& c : cases) {
    StopOs os;
    platform::ScopedWinApi scoped(os);
    platform::UniqueKernelHandle job;
    if (c.tree) job = supervise::CreateProcessTreeJob();
    Program program(c.options, c.ctrl_c, job.Get());
    std::vector<Heard> heard;
    const StopSteps steps{.Timeout = 200,
                          .CtrlC = c.ctrl_c,
                          .Job = job.Get(),
                          .Observer = [&](StopStep step, DWORD wait) {
                            heard.push_back({step, wait, os.waits.size()});
                          }};
    EXPECT_TRUE(StopProgram(program.Handle(), steps)) << c.name;
    EXPECT_EQ(heard, c.heard) << c.name;
    EXPECT_EQ(os.calls, c.calls) << c.name;
    EXPECT_EQ(os.waits, c.waits) << c.name;
  }
}

TEST(StopProgramObserver, HearsNothingWhenTheProgramHadEnded) {
  Program program(L"", false, nullptr);
  ::TerminateProcess(program.Handle(), 3);
  ASSERT_EQ(::WaitForSingleObject(program.Handle(), 5000), WAIT_OBJECT_0);
  int told = 0;
  EXPECT_TRUE(StopProgram(program.Handle(),
                          {.Timeout = 200, .Observer = [&](supervise::StopStep, DWORD) { ++told; }}));
  EXPECT_EQ(told, 0);
  EXPECT_EQ(program.ExitCode(), 3u);
}

// The hook before the forced end (the host's dump) runs with the program still alive, after the
// observer hears of the forced end with the hook's time, and only when the end is forced; alone,
// it takes the plain close through the sequence without changing its calls.
TEST(StopProgramBeforeForcedEnd, RunsOnTheLiveProgramJustBeforeItsEndAndOnlyThen) {
  const struct {
    const char* name;
    const wchar_t* options;
    bool forced;
  } cases[] = {{"stubborn window", L"--windows 1 --on-close ignore --on-quit ignore", true},
               {"window that closes", L"--windows 1", false}};
  for (const auto& c : cases) {
    StopOs os;
    platform::ScopedWinApi scoped(os);
    Program program(c.options, false, nullptr);
    std::vector<std::wstring> order;
    DWORD forced_wait = 0;
    bool alive_in_hook = false;
    const StopSteps steps{.Timeout = 200,
                          .BeforeForcedEnd =
                              [&] {
                                order.push_back(L"hook");
                                alive_in_hook =
                                    ::WaitForSingleObject(program.Handle(), 0) == WAIT_TIMEOUT;
                              },
                          .BeforeForcedEndWait = 7000};
    StopSteps observed = steps;
    observed.Observer = [&](supervise::StopStep step, DWORD wait) {
      if (step == supervise::StopStep::ForcedEnd) forced_wait = wait;
    };
    EXPECT_TRUE(StopProgram(program.Handle(), observed)) << c.name;
    for (const auto& call : os.calls) order.push_back(call);
    if (c.forced) {
      EXPECT_EQ(order, (std::vector<std::wstring>{L"hook", L"end process"})) << c.name;
      EXPECT_TRUE(alive_in_hook) << c.name;
      EXPECT_EQ(forced_wait, 7000u) << c.name;
      EXPECT_EQ(os.waits, (std::vector<DWORD>{0, 200, 200})) << c.name;
    } else {
      EXPECT_TRUE(order.empty()) << c.name;
      EXPECT_EQ(os.waits, (std::vector<DWORD>{0, 200})) << c.name;
    }
  }
}

// The list of a job's processes: a first answer that does not fit makes the room grow; a
// refusal is false.
class JobListOs : public testing_support::OsDouble {
 public:
  int too_small = 0;  // this many answers first say 40 processes that do not fit
  bool refuse = false;
  std::vector<DWORD> sizes;  // the buffer size of each question

  BOOL QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class, void* info, DWORD size,
                                 DWORD* returned) override {
    sizes.push_back(size);
    if (refuse) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (too_small > 0) {
      --too_small;
      auto* list = static_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(info);
      list->NumberOfAssignedProcesses = 40;
      list->NumberOfProcessIdsInList = 0;
      ::SetLastError(ERROR_MORE_DATA);
      return FALSE;
    }
    return RealWinApi::QueryInformationJobObject(job, info_class, info, size, returned);
  }
};

TEST(JobProcessIds, GrowsTheListUntilItFitsAndIsFalseWhenRefused) {
  platform::UniqueKernelHandle job = supervise::CreateProcessTreeJob();
  Program program(L"", false, job.Get());
  const DWORD id = ::GetProcessId(program.Handle());
  {
    JobListOs os;
    os.too_small = 1;
    platform::ScopedWinApi scoped(os);
    std::vector<DWORD> ids;
    ASSERT_TRUE(supervise::JobProcessIds(job.Get(), ids));
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end());
    ASSERT_EQ(os.sizes.size(), 2u);
    EXPECT_GE(os.sizes[1], sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 40 * sizeof(ULONG_PTR));
  }
  {
    JobListOs os;
    os.refuse = true;
    platform::ScopedWinApi scoped(os);
    std::vector<DWORD> ids{1, 2};
    EXPECT_FALSE(supervise::JobProcessIds(job.Get(), ids));
    EXPECT_TRUE(ids.empty());
  }
}

}  // namespace
