// What status says of a service whose host is gone, or cannot be opened: through a scripted SCM,
// for the states Windows' SCM shows and Wine's does not.
#include <gtest/gtest.h>

#include "ctl/verbs/verbs.h"
#include "platform/os_error.h"
#include "testing/child_script.h"
#include "testing/scripted_scm.h"

namespace ctl {
namespace {

using testing_support::ScriptedParameters;
using testing_support::ScriptedScm;

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t unit : text) narrow += unit < 0x80 ? static_cast<char>(unit) : '?';
  return narrow;
}

TEST(CtlStatus, EveryExitCodeComesWithItsMeaningAndARefusedHostIsNotCalledEnded) {
  struct Case {
    const char* what;
    DWORD state, exit_code, open_error;
    std::wstring has, has_not;
  };
  const Case cases[] = {
      {"never started", SERVICE_STOPPED, ERROR_SERVICE_NEVER_STARTED, 0,
       L"  Exit code    1077: " + platform::SystemErrorText(ERROR_SERVICE_NEVER_STARTED) + L"\r\n",
       L""},
      {"the host ended without reporting stopped, as Windows records it", SERVICE_STOPPED,
       ERROR_PROCESS_ABORTED, 0,
       L"  Exit code    1067: " + platform::SystemErrorText(ERROR_PROCESS_ABORTED) +
           L": the host ended without reporting stopped, as it does when its program ends by "
           L"itself",
       L""},
      {"a host that cannot be opened may be running", SERVICE_RUNNING, 0, ERROR_ACCESS_DENIED,
       L"  Host         process " + std::to_wstring(GetCurrentProcessId()) +
           L" (cannot be opened: ",
       L"has ended"},
  };
  for (const Case& c : cases) {
    ScriptedParameters parameters;
    ScriptedScm scm;
    scm.state = c.state;
    scm.exit_code = c.exit_code;
    scm.open_process_error = c.open_error;
    platform::ScopedAdminApi scoped(scm);
    EXPECT_EQ(RunTool({L"status", parameters.name}), 0) << c.what << "\n" << Narrow(scm.Err());
    EXPECT_NE(scm.Out().find(c.has), std::wstring::npos) << c.what << "\n" << Narrow(scm.Out());
    if (!c.has_not.empty()) {
      EXPECT_EQ(scm.Out().find(c.has_not), std::wstring::npos) << c.what << "\n"
                                                               << Narrow(scm.Out());
    }
  }
}

// The host here is this test, so its child is the program status reads; the double refuses both
// reads on a handle without a query right, as Windows does.
TEST(CtlStatus, ShowsTheProgramsPriorityAndProcessorsAsTheSystemHasThem) {
  testing_support::Child program = testing_support::StartTestChild(L"--exit-after 30000");
  ASSERT_TRUE(program.process);
  ASSERT_TRUE(::SetPriorityClass(program.process.Get(), BELOW_NORMAL_PRIORITY_CLASS));
  ASSERT_TRUE(::SetProcessAffinityMask(program.process.Get(), 0x1));
  ScriptedParameters parameters;
  ScriptedScm scm;
  platform::ScopedAdminApi scoped(scm);
  EXPECT_EQ(RunTool({L"status", parameters.name}), 0) << Narrow(scm.Err());
  const std::wstring line = L"process " + std::to_wstring(program.id) + L" (";
  const size_t at = scm.Out().find(line);
  ASSERT_NE(at, std::wstring::npos) << Narrow(scm.Out());
  const std::wstring rest = scm.Out().substr(at, scm.Out().find(L'\n', at) - at);
  EXPECT_NE(rest.find(L", priority below-normal, processors 0\r"), std::wstring::npos)
      << Narrow(rest);
  ::TerminateProcess(program.process.Get(), 0);
  ::WaitForSingleObject(program.process.Get(), 5000);
}

}  // namespace
}  // namespace ctl
