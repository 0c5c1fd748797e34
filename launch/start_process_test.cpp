/*
 * Exercises StartProcess with real child processes and compares what the child reports, or what
 * the system shows about it, with what was asked for. The plain starts go through a fixture that
 * hands the child its options by environment variable and reads its report file after it ends. The
 * starts with a job, a priority or an affinity install a double through ScopedWinApi, which
 * records calls and can refuse one while passing the rest to Windows. Handle and error checks
 * measure the system's own behaviour first, so the expectation comes from the machine the test
 * runs on.
 */
#include "launch/start_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "launch/test_env_var.h"
#include "platform/os_error.h"
#include "platform/win_api.h"
#include "supervise/process_tree.h"
#include "testing/child_script.h"
#include "testing/handle_count.h"
#include "testing/os_double.h"

namespace {

using launch::StartProcess;
using launch_test::ScopedEnvVar;
using testing_support::CountProcessHandles;
using testing_support::ReadLines;
using testing_support::TestChildPath;
using testing_support::UniqueTempPath;

// Uppercase digits without prefix or padding: handle 0x1A4 becomes "1A4". The probe argument and
// the report key searched for later are both built with this, so the two spellings agree.
std::wstring Hex(HANDLE handle) {
  wchar_t text[32];
  swprintf(text, 32, L"%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
  return text;
}

// The text after "key" in the first report line that starts with it.
std::wstring ReportEntry(const std::vector<std::wstring>& lines, const std::wstring& key) {
  for (const auto& line : lines)
    if (line.starts_with(key)) return line.substr(key.size());
  // The marker holds the key, so a failed comparison shows which line was absent and a missing
  // line is not mistaken for an empty value.
  return L"<missing " + key + L">";
}

// Every child that these tests start writes its report and ends at once. Its options come
// through the environment, so the command line under test carries none of them.
class StartProcessTest : public ::testing::Test {
 protected:
  void TearDown() override { ::DeleteFileW(report_.c_str()); }

  // Starts Path with Params through StartProcess, waits for the child's end and returns its
  // report.
  std::vector<std::wstring> RunChild(const std::wstring& path, const std::wstring& params) {
    ::DeleteFileW(report_.c_str());
    // The old report has just been deleted, so the lines read below cannot be left over from an
    // earlier child that used the same path.
    const HANDLE process = StartProcess(path, params);
    EXPECT_NE(process, nullptr);
    if (process == nullptr) return {};
    platform::UniqueKernelHandle owner(process);
    EXPECT_EQ(::WaitForSingleObject(process, 10000), WAIT_OBJECT_0) << "the child did not end";
    // Checked after the wait, because a process has no final exit code while it still runs.
    EXPECT_EQ(testing_support::ExitCodeOf(process), 7u) << "the handle is not the child's";
    return ReadLines(report_);
  }

  // Must stay declared before options_, whose initializer puts this path into the child's options;
  // members are initialized in declaration order.
  const std::wstring report_ = UniqueTempPath(L"launch-report");
  // Set in the test's own process. The child sees it because these starts pass no environment
  // block and so inherit the host's.
  ScopedEnvVar options_{L"VEXKEPLOW_TESTCHILD_OPTIONS", L"--report \"" + report_ + L"\" --exit-after 0"};
};

TEST_F(StartProcessTest, ChildSeesTheQuotedPathAndTheParametersAsGiven) {
  const std::wstring path = TestChildPath();
  for (const std::wstring params : {
           L"",                                   // one trailing space
           L"-a -b",                              // from the registry: one space
           L" \"-a\" \"b c\" \"\"",               // from start parameters: two spaces
           L"%VEXKEPLOW_NOT_EXPANDED% \"x\\\"\t y",  // passed on untouched
       }) {
    const auto report = RunChild(path, params);
    // For the parameters "-a -b" the expected text is the quoted path, one space, then -a -b.
    // Empty parameters still leave the space after the closing quote.
    EXPECT_EQ(ReportEntry(report, L"cmdline="), L"\"" + path + L"\" " + params);
  }
}

// Both the folder and the file name contain a space. Without the quotes CreateProcessW would try
// the text before a space as the program, so this fails if the quoting is lost.
TEST_F(StartProcessTest, PathWithSpacesIsOneProgram) {
  const std::wstring folder = UniqueTempPath(L"launch dir") + L" x";
  const std::wstring program = folder + L"\\test child.exe";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(::CopyFileW(TestChildPath().c_str(), program.c_str(), TRUE));
  const auto report = RunChild(program, L"-x");
  EXPECT_EQ(ReportEntry(report, L"cmdline="), L"\"" + program + L"\" -x");
  ::DeleteFileW(program.c_str());
  ::RemoveDirectoryW(folder.c_str());
}

TEST_F(StartProcessTest, ChildGetsTheHostsEnvironmentAndDirectory) {
  const std::wstring folder = UniqueTempPath(L"launch-cwd") + L".d";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  wchar_t previous[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, previous);
  // The current directory belongs to the whole process, so it is put back before the expectations
  // run. Leaving the folder also allows its removal, as Windows does not remove a directory that a
  // process is using as its current one.
  ASSERT_TRUE(::SetCurrentDirectoryW(folder.c_str()));
  // Read back from the system, so that the child's directory is compared with the form Windows
  // reports and not with the string built above.
  wchar_t current[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, current);
  ScopedEnvVar variable(L"VEXKEPLOW_LAUNCH_HOST_VALUE", L"from the host \u00E9");

  const auto report = RunChild(TestChildPath(), L"--env VEXKEPLOW_LAUNCH_HOST_VALUE");
  ::SetCurrentDirectoryW(previous);
  ::RemoveDirectoryW(folder.c_str());
  EXPECT_EQ(ReportEntry(report, L"cwd="), current);
  EXPECT_EQ(ReportEntry(report, L"env:VEXKEPLOW_LAUNCH_HOST_VALUE="), L"from the host \u00E9");
}

TEST_F(StartProcessTest, ChildInheritsNoHandle) {
  // Handle values are handed out from the lowest free slot, and the child holds a few of its
  // own: filler handles push the probed value above any that the child could hold by chance.
  std::vector<platform::UniqueKernelHandle> fillers;
  for (int i = 0; i < 256; ++i) fillers.emplace_back(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Inheritable on purpose: a handle that could not be inherited anyway would prove nothing about
  // StartProcess.
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  platform::UniqueKernelHandle event(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  const std::wstring probe = L"--probe-handle " + Hex(event.Get());
  const std::wstring verdict = L"handle:" + Hex(event.Get()) + L"=";

  // The control: a start that lets handles through shows the probe can see this one ...
  std::wstring command_line = L"\"" + TestChildPath() + L"\" " + probe;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // The same form of command line that StartProcess builds, but with handle inheritance switched
  // on.
  ASSERT_TRUE(::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &info));
  ::CloseHandle(info.hThread);
  platform::UniqueKernelHandle control(info.hProcess);
  ASSERT_EQ(::WaitForSingleObject(control.Get(), 10000), WAIT_OBJECT_0);
  // This report has to be read before RunChild below, which deletes the file first. If the control
  // does not see the handle, the test stops here, since an "invalid" afterwards would carry no
  // meaning.
  ASSERT_EQ(ReportEntry(ReadLines(report_), verdict), L"valid");
  // ... and StartProcess hands it nothing.
  EXPECT_EQ(ReportEntry(RunChild(TestChildPath(), probe), verdict), L"invalid");
}

TEST_F(StartProcessTest, OnlyTheProcessHandleStaysOpen) {
  RunChild(TestChildPath(), L"");  // a first start may leave lasting handles of the system's own
  const DWORD self = ::GetCurrentProcessId();
  const size_t before = CountProcessHandles(self);
  ASSERT_GT(before, 0u);
  // Called directly and not through RunChild, which would close the process handle before it could
  // be counted.
  const HANDLE process = StartProcess(TestChildPath(), L"");
  const size_t after = CountProcessHandles(self);
  platform::UniqueKernelHandle owner(process);
  // With 50 handles before, 51 are expected: the returned process handle. A thread handle left
  // open would make it 52.
  EXPECT_EQ(after, before + 1);
  ::WaitForSingleObject(process, 10000);
}

// The code that the system itself gives for this command line, or 0 if it starts a program.
DWORD SystemRefusal(std::wstring command_line) {
  // The command line is taken by value because CreateProcessW may write into the buffer it is
  // given.
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &info))  {
    ::TerminateProcess(info.hProcess, 0);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    // 0 stands for a start that succeeded; that child is ended at once and both its handles are
    // closed.
    return 0;
  }
  return ::GetLastError();
}

// Each case is first put to CreateProcessW directly, then to StartProcess, and both must give the
// same code. The handle count around the second call shows that the failing path leaves nothing
// open.
TEST_F(StartProcessTest, RefusedStartThrowsTheSystemsCodeAndLeavesNothingOpen) {
  const std::wstring missing = testing_support::ExeDirectory() + L"\\no such program.exe";
  struct Case {
    const char* name;
    std::wstring path;
    std::wstring params;
    DWORD known_code;  // 0: whatever the system says
  } cases[] = {
      {"missing program", missing, L"-x", ERROR_FILE_NOT_FOUND},
      {"empty path", L"", L"", 0},
      {"empty path with parameters", L"", L"-x", 0},
  };
  // The first exception that a process raises makes the system open lasting handles of its
  // own (two under Wine); raise one before any handle is counted.
  try {
    throw std::runtime_error("first exception");
  } catch (const std::runtime_error&) {
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Repeats the composition in StartProcess: an empty path with "-x" gives a pair of quotes, a
    // space and -x. If that composition changes, this line must change with it.
    const DWORD expected = SystemRefusal(L"\"" + c.path + L"\" " + c.params);
    ASSERT_NE(expected, 0u) << "the system starts this command line";
    if (c.known_code != 0) {
      // Only the missing program has a code fixed in advance; for the empty paths the system's
      // answer is taken as it comes.
      EXPECT_EQ(expected, c.known_code);
    }
    const size_t before = CountProcessHandles(::GetCurrentProcessId());
    try {
      const HANDLE process = StartProcess(c.path, c.params);
      ::CloseHandle(process);
      // Reached only when StartProcess returns; the unexpected handle is closed first so that it
      // does not upset the count below.
      ADD_FAILURE() << "the start was not refused";
    } catch (const platform::EOSError& error) {
      EXPECT_EQ(error.ErrorCode, expected);
    }
    EXPECT_EQ(CountProcessHandles(::GetCurrentProcessId()), before);
  }
}

}  // namespace

// --- A start inside a job ------------------------------------------------------------------

// Real Windows, with the job's assignment or the resume refused on demand; records the child.
class JobStartOs : public testing_support::OsDouble {
 public:
  DWORD refuse_assign = 0;  // the error of a refused AssignProcessToJobObject, 0: real call
  DWORD refuse_resume = 0;  // the error of a refused ResumeThread, 0: real call
  DWORD child_id = 0;
  DWORD creation_flags = 0;

  // Keeps the flags of the latest call, successful or not, but the process id only of a child that
  // was created. A child_id of 0 therefore means that no child came into being.
  BOOL CreateProcessW(const wchar_t* application, wchar_t* command_line,
                      SECURITY_ATTRIBUTES* process_attributes,
                      SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit_handles, DWORD flags,
                      void* environment, const wchar_t* directory, STARTUPINFOW* startup,
                      PROCESS_INFORMATION* info) override {
    creation_flags = flags;
    const BOOL started = RealWinApi::CreateProcessW(application, command_line, process_attributes,
                                                    thread_attributes, inherit_handles, flags,
                                                    environment, directory, startup, info);
    if (started) child_id = info->dwProcessId;
    return started;
  }
  // A refusal sets the last error and returns FALSE, as the real call does on failure, because
  // PrepareAndResume takes the code it throws from GetLastError.
  BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) override {
    if (refuse_assign == 0) return RealWinApi::AssignProcessToJobObject(job, process);
    ::SetLastError(refuse_assign);
    return FALSE;
  }
  // ResumeThread reports failure as (DWORD)-1 and not as 0: it returns the previous suspend count,
  // and 0 is a valid count.
  DWORD ResumeThread(HANDLE thread) override {
    if (refuse_resume == 0) return RealWinApi::ResumeThread(thread);
    ::SetLastError(refuse_resume);
    return static_cast<DWORD>(-1);
  }
};

TEST(StartProcessInJob, ChildRunsInsideTheJobAndOnlyTheJobEndsIt) {
  // Declared before the scoped replacement, so it is destroyed after it and outlives the time in
  // which calls are routed to it.
  JobStartOs os;
  platform::ScopedWinApi scoped(os);
  platform::UniqueKernelHandle job = supervise::CreateProcessTreeJob();
  const std::wstring ready = testing_support::UniqueName(L"job-ready");
  launch::StartExtras extras;
  extras.Job = job.Get();
  platform::UniqueKernelHandle child(
      StartProcess(TestChildPath(), L"--ready " + ready + L" --spawn \"--exit-code 2\"", extras));
  EXPECT_NE(os.creation_flags & CREATE_SUSPENDED, 0u);
  // The child signals this event from its own code, so seeing it proves that the suspended thread
  // was resumed. It also comes before the job's process list is read.
  ASSERT_TRUE(testing_support::WaitForNamedEvent(ready, 10000)) << "the child was not resumed";
  BOOL in_job = FALSE;
  ASSERT_TRUE(::IsProcessInJob(child.Get(), job.Get(), &in_job));
  EXPECT_TRUE(in_job);
  std::vector<DWORD> ids;
  ASSERT_TRUE(supervise::JobProcessIds(job.Get(), ids));
  EXPECT_GE(ids.size(), 2u) << "the grandchild joins the job too";
  EXPECT_NE(std::find(ids.begin(), ids.end(), os.child_id), ids.end());
  // Kill on close: the job's last handle takes the whole tree.
  job.Reset();
  // Nothing in the test terminates the child itself, so its end within the wait comes from closing
  // the job.
  EXPECT_EQ(::WaitForSingleObject(child.Get(), 5000), WAIT_OBJECT_0);
  for (DWORD id : ids) {
    platform::UniqueKernelHandle process(::OpenProcess(SYNCHRONIZE, FALSE, id));
    // An id that can no longer be opened belongs to a process already gone, which is the wanted
    // result, so a null handle is passed over.
    if (process) {
      EXPECT_EQ(::WaitForSingleObject(process.Get(), 5000), WAIT_OBJECT_0) << id;
    }
  }
}

// One pass refuses the assignment, so the resume is not reached; the other lets the child join the
// job and refuses the resume. Both must end the child and throw the refused call's code.
TEST(StartProcessInJob, RefusedAssignmentOrResumeEndsTheChildAndThrowsTheCode) {
  for (const bool assign : {true, false}) {
    // A new double for each pass, so neither the refusal nor the child's id carries over.
    JobStartOs os;
    (assign ? os.refuse_assign : os.refuse_resume) = ERROR_ACCESS_DENIED;
    platform::ScopedWinApi scoped(os);
    // Still open during the wait below. The child's end is then the work of StartProcess and not
    // of the job closing.
    platform::UniqueKernelHandle job = supervise::CreateProcessTreeJob();
    launch::StartExtras extras;
    extras.Job = job.Get();
    try {
      StartProcess(TestChildPath(), L"", extras);
      ADD_FAILURE() << "no exception, assign " << assign;
    } catch (const platform::EOSError& error) {
      EXPECT_EQ(error.ErrorCode, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    // Shows that a child was really created before the refusal; otherwise there would be nothing
    // to clean up and the check below would be empty.
    ASSERT_NE(os.child_id, 0u);
    platform::UniqueKernelHandle child(::OpenProcess(SYNCHRONIZE, FALSE, os.child_id));
    if (child) {
      EXPECT_EQ(::WaitForSingleObject(child.Get(), 5000), WAIT_OBJECT_0);
    }
  }
}

// Passing standard handles turns inheritance on for the start, so another inheritable handle would
// leak into the child if the handle list did not restrict it. The test reads the child's output
// through a pipe and then checks that such a handle is invalid in the child.
TEST_F(StartProcessTest, WithStandardHandlesTheChildInheritsThoseAndNoOther) {
  std::vector<platform::UniqueKernelHandle> fillers;  // as above: a probed value no child holds
  for (int i = 0; i < 256; ++i) fillers.emplace_back(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  platform::UniqueKernelHandle other(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  // Both ends are created inheritable; the read end has the flag removed afterwards, as only the
  // write end is meant for the child.
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
  platform::UniqueKernelHandle reader(read_end), writer(write_end);
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  // Opened as inheritable, which the system requires of handles named in an inheritance list.
  platform::UniqueKernelHandle nul(
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inheritable, OPEN_EXISTING, 0, nullptr));
  launch::StartExtras extras;
  extras.StdInput = nul.Get();
  extras.StdOutput = extras.StdError = write_end;  // one handle twice: listed once
  const HANDLE process =
      StartProcess(TestChildPath(), L"--print 2 --probe-handle " + Hex(other.Get()), extras);
  platform::UniqueKernelHandle owner(process);
  writer.Reset();  // the child's copy is the last write end
  std::string received;
  char chunk[256];
  DWORD read = 0;
  // ReadFile fails once the last write end is closed, and that ends the loop. If the test kept its
  // own write end open, this would block after the child's last line.
  while (::ReadFile(read_end, chunk, sizeof chunk, &read, nullptr) && read > 0)
    received.append(chunk, read);
  // Output and error share one pipe, so the lines arrive in the order in which the child wrote
  // them.
  EXPECT_EQ(received, "out 1\nerr 1\nout 2\nerr 2\n");
  // Waited for after the pipe is drained, so the child cannot be stuck writing to a full pipe
  // while the test waits for its end.
  ASSERT_EQ(::WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(ReportEntry(ReadLines(report_), L"handle:" + Hex(other.Get()) + L"="), L"invalid");
}

// --- Priority and processors ---------------------------------------------------------------

// Real Windows that records the order of the calls on the child and refuses one on demand.
class PreparedStartOs : public JobStartOs {
 public:
  DWORD refuse_priority = 0;  // the error of a refused SetPriorityClass, 0: real call
  DWORD refuse_affinity = 0;  // the error of a refused SetProcessAffinityMask, 0: real call
  // Names are added before a refusal is decided, so a refused call is listed too. The vector thus
  // shows how far the preparation got.
  std::vector<std::wstring> calls;

  BOOL SetPriorityClass(HANDLE process, DWORD priority_class) override {
    calls.push_back(L"priority");
    if (refuse_priority == 0) return RealWinApi::SetPriorityClass(process, priority_class);
    ::SetLastError(refuse_priority);
    return FALSE;
  }
  BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR mask) override {
    calls.push_back(L"affinity");
    if (refuse_affinity == 0) return RealWinApi::SetProcessAffinityMask(process, mask);
    ::SetLastError(refuse_affinity);
    return FALSE;
  }
  // Records the call and leaves the decision to the base class, so refuse_assign keeps working
  // here; ResumeThread does the same with refuse_resume.
  BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) override {
    calls.push_back(L"job");
    return JobStartOs::AssignProcessToJobObject(job, process);
  }
  DWORD ResumeThread(HANDLE thread) override {
    calls.push_back(L"resume");
    return JobStartOs::ResumeThread(thread);
  }
};

TEST(StartProcessPrepared, PriorityAndProcessorsAreSetWhileSuspendedThenTheChildRuns) {
  struct Case {
    DWORD priority;
    DWORD_PTR affinity;
    bool job;
    std::vector<std::wstring> calls;
  };
  // A setting of 0 must cause no call at all: the second case has no "priority" entry. The third
  // asks for everything and fixes the full order, with the resume last.
  const Case cases[] = {
      {BELOW_NORMAL_PRIORITY_CLASS, 0, false, {L"priority", L"resume"}},
      {0, 0x1, false, {L"affinity", L"resume"}},
      {IDLE_PRIORITY_CLASS, 0x1, true, {L"priority", L"affinity", L"job", L"resume"}},
  };
  for (const Case& c : cases) {
    PreparedStartOs os;
    platform::ScopedWinApi scoped(os);
    // Declared outside the condition so that the job lives to the end of the pass; closing it
    // earlier would end the child before its settings are read.
    platform::UniqueKernelHandle job;
    launch::StartExtras extras;
    extras.PriorityClass = c.priority;
    extras.AffinityMask = c.affinity;
    if (c.job) {
      job = supervise::CreateProcessTreeJob();
      extras.Job = job.Get();
    }
    const std::wstring ready = testing_support::UniqueName(L"prepared-ready");
    platform::UniqueKernelHandle child(StartProcess(TestChildPath(), L"--ready " + ready, extras));
    EXPECT_NE(os.creation_flags & CREATE_SUSPENDED, 0u);
    // Compares the whole list, so an extra, missing or reordered call fails.
    EXPECT_EQ(os.calls, c.calls);
    ASSERT_TRUE(testing_support::WaitForNamedEvent(ready, 10000)) << "the child was not resumed";
    if (c.priority != 0) {
      // Asked of the running child, which shows that the setting took effect and not only that the
      // call was made.
      EXPECT_EQ(::GetPriorityClass(child.Get()), c.priority);
    }
    if (c.affinity != 0) {
      // The call insists on both outputs; the system mask is not used. An affinity of 0x1 allows
      // the first processor alone.
      DWORD_PTR mask = 0, system = 0;
      ASSERT_TRUE(::GetProcessAffinityMask(child.Get(), &mask, &system));
      EXPECT_EQ(mask, c.affinity);
    }
    ::TerminateProcess(child.Get(), 0);
    ::WaitForSingleObject(child.Get(), 5000);
  }
}

TEST(StartProcessPrepared, WithoutThemTheStartIsAsBeforeNotSuspended) {
  PreparedStartOs os;
  platform::ScopedWinApi scoped(os);
  const std::wstring ready = testing_support::UniqueName(L"plain-ready");
  platform::UniqueKernelHandle child(StartProcess(TestChildPath(), L"--ready " + ready));
  EXPECT_EQ(os.creation_flags & CREATE_SUSPENDED, 0u);
  // Not even "resume" is recorded, because a child that was not created suspended skips the
  // preparation entirely.
  EXPECT_TRUE(os.calls.empty());
  ASSERT_TRUE(testing_support::WaitForNamedEvent(ready, 10000));
  ::TerminateProcess(child.Get(), 0);
  ::WaitForSingleObject(child.Get(), 5000);
}

TEST(StartProcessPrepared, ARefusedSettingEndsTheSuspendedChildWithTheCode) {
  struct Case {
    bool priority;  // else the affinity is refused
    DWORD code;
  };
  // The two codes differ, so the test can tell that the code thrown is that of the call refused
  // and not a fixed one.
  for (const Case c : {Case{true, ERROR_ACCESS_DENIED}, Case{false, ERROR_INVALID_PARAMETER}}) {
    PreparedStartOs os;
    (c.priority ? os.refuse_priority : os.refuse_affinity) = c.code;
    platform::ScopedWinApi scoped(os);
    platform::UniqueKernelHandle job = supervise::CreateProcessTreeJob();
    launch::StartExtras extras;
    // All three extras are set, so there is a later step to be skipped in both cases. A refused
    // priority leaves only "priority" in the list; a refused affinity leaves "priority" and
    // "affinity".
    extras.PriorityClass = HIGH_PRIORITY_CLASS;
    extras.AffinityMask = 0x1;
    extras.Job = job.Get();
    const std::wstring ready = testing_support::UniqueName(L"refused-ready");
    try {
      StartProcess(TestChildPath(), L"--ready " + ready, extras);
      ADD_FAILURE() << "no exception, priority " << c.priority;
    } catch (const platform::EOSError& error) {
      EXPECT_EQ(error.ErrorCode, c.code);
    }
    EXPECT_EQ(std::find(os.calls.begin(), os.calls.end(), L"resume"), os.calls.end())
        << "the child never ran";
    // The job comes after both settings, so a refusal of either must stop the start before the
    // child joins it.
    EXPECT_EQ(std::find(os.calls.begin(), os.calls.end(), L"job"), os.calls.end());
    ASSERT_NE(os.child_id, 0u);
    platform::UniqueKernelHandle child(::OpenProcess(SYNCHRONIZE, FALSE, os.child_id));
    if (child) {
      EXPECT_EQ(::WaitForSingleObject(child.Get(), 5000), WAIT_OBJECT_0) << "left running";
    }
    // A timeout of 0 is enough: the child has been ended by now, so an event not signalled yet
    // will not be signalled later.
    EXPECT_FALSE(testing_support::WaitForNamedEvent(ready, 0)) << "the child ran";
  }
}
