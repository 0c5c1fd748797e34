// The commands around the program's life, with real test children: a hook's results, its end
// at its time or when cancelled, and the post-start run that begins only once let go.
#include "host/program_hooks.h"

#include <gtest/gtest.h>

#include <atomic>

#include "testing/child_script.h"

namespace {

using host::CheckResult;
using host::HookSettings;

HookSettings Hook(const std::wstring& options, DWORD timeout_seconds = 30) {
  HookSettings hook;
  hook.CommandLine = L"\"" + testing_support::TestChildPath() + L"\" " + options;
  hook.TimeoutSeconds = timeout_seconds;
  return hook;
}

TEST(ProgramHooks, AHookPassesFailsTimesOutOrCannotStart) {
  const std::wstring report = testing_support::UniqueTempPath(L"hook-report");
  struct Case {
    const char* what;
    HookSettings hook;
    CheckResult::Kind outcome;
    DWORD code;
  } cases[] = {
      {"exit code 0", Hook(L"--exit-code 0 --exit-after 0"), CheckResult::Kind::Passed, 0},
      {"exit code 5", Hook(L"--exit-code 5 --exit-after 0"), CheckResult::Kind::Failed, 5},
      {"past its time", Hook(L"--report " + report, 1), CheckResult::Kind::TimedOut, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<CheckResult> result = host::RunHook(c.hook);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Outcome, c.outcome);
    EXPECT_EQ(result->Code, c.code);
  }
  // The command past its time went with its job.
  const testing_support::ReportedChild timed_out = testing_support::ReadChildReport(report);
  if (timed_out.process) {
    EXPECT_EQ(WaitForSingleObject(timed_out.process.Get(), 5000), WAIT_OBJECT_0);
  }
  DeleteFileW(report.c_str());

  HookSettings missing;
  missing.CommandLine = L"\"C:\\no such folder\\hook.exe\"";
  const std::optional<CheckResult> result = host::RunHook(missing);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Outcome, CheckResult::Kind::NotStarted);
  EXPECT_NE(result->Code, 0u);
}

TEST(ProgramHooks, ACancelledHookEndsAtOnceWithoutAnAnswer) {
  HANDLE cancel = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // already set
  EXPECT_FALSE(host::RunHook(Hook(L""), cancel));
  CloseHandle(cancel);
}

// The post-start run begins only once let go, tells a failure, and a run ended before it was
// let go never starts its command.
TEST(ProgramHooks, PostStartBeginsOnlyWhenLetGoAndTellsAFailure) {
  const std::wstring mark = testing_support::UniqueTempPath(L"post-start-mark");
  std::atomic<int> failures{0};
  std::atomic<DWORD> code{0};
  {
    auto run = platform::TThread::Create<host::TPostStartRun>(
        Hook(L"--mark " + mark + L" --exit-code 6 --exit-after 0"),
        [&](const CheckResult& result) {
          code = result.Code;
          ++failures;
        });
    Sleep(200);
    EXPECT_TRUE(testing_support::ReadLines(mark).empty()) << "ran before the service ran";
    run->Go();
    run->WaitFor();
  }
  EXPECT_EQ(testing_support::ReadLines(mark).size(), 1u);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(code, 6u);
  DeleteFileW(mark.c_str());
  {
    auto never = platform::TThread::Create<host::TPostStartRun>(
        Hook(L"--mark " + mark), [&](const CheckResult&) { ++failures; });
    never->Terminate();
    never->Go();
  }
  EXPECT_TRUE(testing_support::ReadLines(mark).empty());
  EXPECT_EQ(failures, 1);
}

}  // namespace
