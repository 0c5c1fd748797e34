// The health watch with real check commands (the test child) under a clock the test moves by
// hand, and the memory figures through the seam where Wine shows none worth judging.
#include "host/health_watch.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "launch/start_process.h"
#include "supervise/process_tree.h"
#include "testing/child_script.h"
#include "testing/os_double.h"

namespace {

using host::CheckResult;
using host::THealthWatch;
using testing_support::TestChildPath;

constexpr ULONGLONG kStart = 1000000;  // the running report, on the test's clock

// The path is quoted so that a folder with spaces in it still reads as one program name.
std::wstring ChildCommand(const std::wstring& options) {
  return L"\"" + TestChildPath() + L"\" " + options;
}

// Gives the tests an idle child to stand as the watched program, and a clock that moves only when
// a test adds to it. Intervals and time-outs therefore pass without waiting, while the check
// processes themselves are real and are waited for in real time.
class HealthWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.HealthIntervalSeconds = 1;
    options_.HealthTimeoutSeconds = 5;
  }
  // Moves the clock to the next interval and waits for the check it starts to end by itself.
  std::optional<host::Recycle> RunOneCheck(THealthWatch& watch) {
    now_ += 1000;
    // A recycle can come from this first call already, when the command cannot be started and that
    // failure is judged at once.
    if (auto recycle = watch.Advance(now_)) return recycle;
    EXPECT_NE(watch.WaitHandle(), nullptr) << "no check was started";
    if (watch.WaitHandle() == nullptr) return std::nullopt;
    EXPECT_EQ(WaitForSingleObject(watch.WaitHandle(), 10000), WAIT_OBJECT_0);
    // The clock has not moved, so this call only judges the ended check: with the start at 1001000
    // the next interval is due at 1002000, and no second check begins.
    return watch.Advance(now_);
  }

  // The watch keeps a reference to these options, so a test can swap HealthCommand between checks
  // and the next start uses the new one.
  config::ServiceOptions options_;
  testing_support::Child program_ = testing_support::StartTestChild(L"");
  ULONGLONG now_ = kStart;
  // The members are still alive in the destructor's body, so the handle is valid here, and the
  // child is ended even after an assertion has left the test early.
  ~HealthWatchTest() override { TerminateProcess(program_.process.Get(), 0); }
};

TEST_F(HealthWatchTest, FailuresInARowRecycleAndAPassStartsTheCountAgain) {
  options_.HealthFailures = 2;
  const std::wstring fails = ChildCommand(L"--exit-after 0 --exit-code 3");
  const std::wstring passes = ChildCommand(L"--exit-after 0 --exit-code 0");
  THealthWatch watch(options_, program_.process.Get(), nullptr, {}, kStart);
  EXPECT_EQ(watch.WaitMilliseconds(kStart), 1000u) << "the first check comes one interval after";
  EXPECT_FALSE(watch.Advance(kStart + 999));
  EXPECT_EQ(watch.WaitHandle(), nullptr);

  // The count goes 1 after the failure, 0 after the pass, 1 after the next failure and 2 after the
  // last, which reaches HealthFailures. Without the reset by the pass, the third check would
  // already recycle.
  options_.HealthCommand = fails;
  EXPECT_FALSE(RunOneCheck(watch));
  options_.HealthCommand = passes;
  EXPECT_FALSE(RunOneCheck(watch));
  ASSERT_TRUE(watch.LastResult());
  EXPECT_EQ(watch.LastResult()->Outcome, CheckResult::Kind::Passed);
  options_.HealthCommand = fails;
  EXPECT_FALSE(RunOneCheck(watch));
  const auto recycle = RunOneCheck(watch);
  ASSERT_TRUE(recycle);
  EXPECT_EQ(recycle->ExitCode, host::kHealthRecycleExitCode);
  EXPECT_EQ(recycle->Failures, 2u);
  EXPECT_EQ(recycle->LastCheck.Outcome, CheckResult::Kind::Failed);
  EXPECT_EQ(host::DescribeCheckResult(recycle->LastCheck), L"exit code 3");
}

TEST_F(HealthWatchTest, ACheckPastItsTimeOutIsEndedWithItsTreeAndCountsAsFailed) {
  options_.HealthFailures = 1;
  options_.HealthTimeoutSeconds = 2;
  const std::wstring report = testing_support::UniqueTempPath(L"hung-check");
  const std::wstring ready = testing_support::UniqueName(L"hung-check");
  options_.HealthCommand = ChildCommand(L"--report \"" + report + L"\" --ready " + ready +
                                        L" --spawn \"--exit-after 600000\"");
  // On the test's clock the check starts at +1000 with its deadline at +3000, while the next
  // intervals fall at +2000 and +3000. The check never ends by itself within the test, so only the
  // deadline can settle it.
  THealthWatch watch(options_, program_.process.Get(), nullptr, {}, kStart);
  EXPECT_FALSE(watch.Advance(kStart + 1000));
  // The report is read only after this event, as the test relies on it naming the grandchild by
  // then.
  ASSERT_TRUE(testing_support::WaitForNamedEvent(ready, 10000));
  const auto check = testing_support::ReadChildReport(report);
  ASSERT_NE(check.grandchild, 0u);
  EXPECT_EQ(watch.WaitMilliseconds(kStart + 1500), 500u) << "the next interval comes first";
  EXPECT_FALSE(watch.Advance(kStart + 2000)) << "a check still running is not overlapped";
  EXPECT_EQ(watch.WaitMilliseconds(kStart + 2000), 1000u) << "then its time-out";
  const auto recycle = watch.Advance(kStart + 3000);
  ASSERT_TRUE(recycle);
  EXPECT_EQ(recycle->LastCheck.Outcome, CheckResult::Kind::TimedOut);
  EXPECT_EQ(host::DescribeCheckResult(recycle->LastCheck),
            L"no answer within 2 s, ended with what it started");
  // A wait of 0 shows that the check had already ended when Advance returned, not some time later.
  EXPECT_EQ(WaitForSingleObject(check.process.Get(), 0), WAIT_OBJECT_0) << "the check ran on";
  const platform::UniqueKernelHandle grandchild(
      OpenProcess(SYNCHRONIZE, FALSE, check.grandchild));
  // No handle means the grandchild's id could no longer be opened, which counts as ended;
  // otherwise it gets up to 5 s to go.
  EXPECT_TRUE(!grandchild || WaitForSingleObject(grandchild.Get(), 5000) == WAIT_OBJECT_0)
      << "the check's own child outlived it";
  DeleteFileW(report.c_str());
}

TEST_F(HealthWatchTest, EndCheckEndsARunningCheckAtOnce) {
  const std::wstring ready = testing_support::UniqueName(L"ended-check");
  options_.HealthCommand = ChildCommand(L"--ready " + ready);
  THealthWatch watch(options_, program_.process.Get(), nullptr, {}, kStart);
  watch.Advance(kStart + 1000);
  ASSERT_TRUE(testing_support::WaitForNamedEvent(ready, 10000));
  // The watch's own handle cannot be relied on once EndCheck has dropped the check, so the test
  // waits on a duplicate, which needs no more than SYNCHRONIZE.
  HANDLE check = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), watch.WaitHandle(), GetCurrentProcess(), &check,
                              SYNCHRONIZE, FALSE, 0));
  watch.EndCheck();
  EXPECT_EQ(WaitForSingleObject(check, 0), WAIT_OBJECT_0);
  EXPECT_EQ(watch.WaitHandle(), nullptr);
  CloseHandle(check);
}

TEST_F(HealthWatchTest, ACommandThatCannotStartIsAFailureWithTheSystemsCode) {
  options_.HealthFailures = 1;
  options_.HealthCommand = L"\"C:\\no such folder\\check.exe\" --ping";
  THealthWatch watch(options_, program_.process.Get(), nullptr, {}, kStart);
  // One call is enough: the failed start is judged in the same Advance that tried it, and with
  // HealthFailures at 1 it recycles at once.
  const auto recycle = watch.Advance(kStart + 1000);
  ASSERT_TRUE(recycle);
  EXPECT_EQ(recycle->LastCheck.Outcome, CheckResult::Kind::NotStarted);
  EXPECT_TRUE(recycle->LastCheck.Code == ERROR_PATH_NOT_FOUND ||
              recycle->LastCheck.Code == ERROR_FILE_NOT_FOUND)
      << recycle->LastCheck.Code;
}

// Commit figures per process id, as Windows would give them; each GetProcessMemoryInfo on a
// handle the double opened is refused, as on Windows, without the rights it needs.
class MemoryFigures : public testing_support::OsDouble {
 public:
  std::map<DWORD, ULONGLONG> commit;  // by process id
  DWORD unreadable = 0;               // a process id that OpenProcess refuses
  DWORD open_access = PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ;

  HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD id) override {
    if (id == unreadable) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    HANDLE process = ::OpenProcess(access, inherit, id);
    std::lock_guard lock(mutex_);
    // Remembers the rights asked for, so that a later memory query on this handle can be judged by
    // them.
    if (process) opened_[process] = access;
    return process;
  }
  BOOL CloseHandle(HANDLE handle) override {
    {
      std::lock_guard lock(mutex_);
      // Forgotten before the real close, because the system may give the same handle value to
      // another open right afterwards, whose entry must not be erased.
      opened_.erase(handle);
    }
    return OsDouble::CloseHandle(handle);
  }
  BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters,
                            DWORD size) override {
    {
      std::lock_guard lock(mutex_);
      const auto opened = opened_.find(process);
      const DWORD query = PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION;
      // Handles the double did not open, such as the program's own passed straight to the watch,
      // are not in the map and skip this test. For the others either query right will do, but
      // PROCESS_VM_READ is needed too.
      if (opened != opened_.end() &&
          (!(opened->second & query) || !(opened->second & PROCESS_VM_READ))) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
      }
    }
    // The real call comes first, so a handle that truly cannot be read still fails; only the
    // commit figure is then replaced, and only for ids listed in commit.
    if (!OsDouble::GetProcessMemoryInfo(process, counters, size)) return FALSE;
    const auto figure = commit.find(::GetProcessId(process));
    if (figure != commit.end()) counters->PagefileUsage = figure->second;
    return TRUE;
  }

 private:
  std::mutex mutex_;
  std::map<HANDLE, DWORD> opened_;
};

TEST_F(HealthWatchTest, MemoryOverTheLimitRecyclesForTheProgramOrItsWholeTree) {
  constexpr ULONGLONG kMB = 1024 * 1024;
  // Both children are real and sit in one job, so the ids come from the system; only their memory
  // figures are made up.
  const auto job = supervise::CreateProcessTreeJob();
  launch::StartExtras in_job;
  in_job.Job = job.Get();
  const platform::UniqueKernelHandle first(
      launch::StartProcess(TestChildPath(), L"--exit-after 60000", in_job));
  const platform::UniqueKernelHandle second(
      launch::StartProcess(TestChildPath(), L"--exit-after 60000", in_job));
  const DWORD first_id = GetProcessId(first.Get()), second_id = GetProcessId(second.Get());
  struct Case {
    const char* what;
    bool tree;
    ULONGLONG first, second;
    bool second_unreadable;
    // The CommittedBytes expected in the recycle, or nullopt when the watch must stay quiet.
    std::optional<ULONGLONG> recycled_at;
  } cases[] = {
      {"the program at its limit", false, 100 * kMB, 0, false, std::nullopt},
      {"the program past its limit", false, 100 * kMB + 1, 0, false, 100 * kMB + 1},
      {"a tree that passes it together", true, 60 * kMB, 60 * kMB, false, 120 * kMB},
      {"a tree within it", true, 60 * kMB, 40 * kMB, false, std::nullopt},
      {"a process that cannot be read counts 0", true, 60 * kMB, 60 * kMB, true, std::nullopt},
  };
  // The limit is 100 MB. A tree of 60 and 60 gives 120 and recycles, 60 and 40 gives exactly 100
  // and does not, and 60 with an unreadable 60 counts as 60. The cases without a tree pass no job,
  // so the second child's figure plays no part.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFigures os;
    // Declared after the double and before the watch, so the double is in place for the watch's
    // whole life and outlives its own use.
    platform::ScopedWinApi scope(os);
    os.commit = {{first_id, c.first}, {second_id, c.second}};
    if (c.second_unreadable) os.unreadable = second_id;
    config::ServiceOptions options;
    options.MemoryLimitMB = 100;
    options.HealthIntervalSeconds = 1;
    THealthWatch watch(options, first.Get(), c.tree ? job.Get() : nullptr, {}, kStart);
    const auto recycle = watch.Advance(kStart + 1000);
    EXPECT_EQ(watch.WaitHandle(), nullptr) << "no check without HealthCommand";
    ASSERT_EQ(recycle.has_value(), c.recycled_at.has_value());
    if (!recycle) continue;
    EXPECT_EQ(recycle->ExitCode, host::kMemoryRecycleExitCode);
    EXPECT_EQ(recycle->CommittedBytes, *c.recycled_at);
  }
}

TEST(CommittedMemory, WineOrWindowsGiveTheProgramsCommitCharge) {
  // Whatever the platform, the figure follows what a program commits and writes: one that
  // takes 8 MB more every 100 ms soon shows 32 MB more than an idle one.
  const auto quiet = testing_support::StartTestChild(L"--exit-after 60000");
  const auto leaking = testing_support::StartTestChild(L"--grow 8 --exit-after 60000");
  Sleep(500);
  const auto small = host::CommittedMemory(quiet.process.Get(), nullptr);
  ASSERT_TRUE(small);
  std::optional<ULONGLONG> large;
  for (int i = 0; i < 100; ++i) {
    large = host::CommittedMemory(leaking.process.Get(), nullptr);
    // Stops at 33554432 bytes over the idle child, or at a failed read, which the assertion below
    // then reports. A hundred rounds of 100 ms bound the wait to about 10 s.
    if (!large || *large >= *small + (32ull << 20)) break;
    Sleep(100);
  }
  // Both children are ended before the assertions, since a failing ASSERT leaves the test and the
  // growing one would go on taking memory.
  TerminateProcess(quiet.process.Get(), 0);
  TerminateProcess(leaking.process.Get(), 0);
  ASSERT_TRUE(large);
  EXPECT_GE(*large, *small + (32ull << 20));
}

}  // namespace
