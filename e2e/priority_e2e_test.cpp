// ProcessPriority and ProcessAffinity under the prefix's SCM: the program runs as configured,
// and values the host cannot honour end the start with 13. Wine accepts a job's priority and
// processor limits without applying them, so only the program itself is checked here.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "e2e/child_service.h"
#include "e2e/test_service.h"
#include "testing/child_script.h"

namespace {

using e2e::ChildService;
using e2e::ReportedChild;

TEST(PriorityE2E, ProgramRunsAtTheConfiguredPriorityAndProcessors) {
  struct Case {
    const wchar_t* priority;
    DWORD priority_class;
    bool process_tree;
  };
  for (const Case c : {Case{L"below-normal", BELOW_NORMAL_PRIORITY_CLASS, false},
                       Case{L"above-normal", ABOVE_NORMAL_PRIORITY_CLASS, true}}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.priority)));
    ChildService s(L"priority");
    s.service->SetApplication(s.ChildCommandLine(L"--windows 1"));
    s.service->SetText(L"ProcessPriority", c.priority);
    s.service->SetText(L"ProcessAffinity", L"0");
    if (c.process_tree) s.service->SetNumber(L"StopProcessTree", 1);
    ASSERT_TRUE(s.service->Start());
    ASSERT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
    ReportedChild child = s.AwaitChild();
    ASSERT_TRUE(child.process);
    EXPECT_EQ(::GetPriorityClass(child.process.Get()), c.priority_class);
    DWORD_PTR mask = 0, system = 0;
    ASSERT_TRUE(::GetProcessAffinityMask(child.process.Get(), &mask, &system));
    EXPECT_EQ(mask, DWORD_PTR{1});
    EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(s.service->WaitForState(SERVICE_STOPPED, 20000));
    EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  }
}

TEST(PriorityE2E, RealtimeOrAMissingProcessorEndsTheStartWith13) {
  DWORD_PTR own = 0, system = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &own, &system));
  int missing = 0;  // the first processor this machine lacks
  while (missing < 64 && (system >> missing & 1)) ++missing;
  struct Case {
    const wchar_t* name;
    std::wstring text;
  };
  for (const Case& c : {Case{L"ProcessPriority", L"realtime"},
                        Case{L"ProcessAffinity", std::to_wstring(missing)}}) {
    if (missing == 64 && c.text == L"64") continue;  // a full group: no processor is missing
    SCOPED_TRACE(testing::PrintToString(c.text));
    ChildService s(L"priorityRefused");
    s.service->SetApplication(s.ChildCommandLine(L"--windows 1"));
    s.service->SetText(c.name, c.text);
    ASSERT_TRUE(s.service->Start());
    EXPECT_EQ(s.service->WaitForHostExit(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_FALSE(testing_support::WaitForNamedEvent(s.ready, 0)) << "the program started";
  }
}

}  // namespace
