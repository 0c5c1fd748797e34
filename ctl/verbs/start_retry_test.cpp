// start and restart while the SCM is still starting its own services: a locked database (1055)
// and a service not known yet right after its creation (1060) are waited out within --wait; a
// name that the registry does not know is not. Through a scripted SCM whose clock moves only
// when the tool sleeps.
#include <gtest/gtest.h>

#include "ctl/tool.h"
#include "ctl/verbs/verbs.h"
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

TEST(CtlStartRetry, ALockedDatabaseOrAServiceNotYetKnownIsWaitedOutWithinTheWait) {
  struct Case {
    const char* what;
    const wchar_t* verb;
    int locked_starts, unknown_opens;
    std::vector<std::wstring> options;
    DWORD exit_code;
    const wchar_t* error;  // a part of the error line; nullptr when the start succeeds
    ULONGLONG most;        // milliseconds on the scripted clock, at most
  };
  const Case cases[] = {
      {"locked for a while, then started", L"start", 8, 0, {}, 0, nullptr, 2000 + 3600},
      {"not known for a while, then started", L"start", 0, 4, {}, 0, nullptr, 1000 + 3600},
      {"restart: both, then started", L"restart", 3, 2, {}, 0, nullptr, 1250 + 3600},
      {"locked for the whole wait", L"start", 1000, 0, {L"--wait", L"2"},
       ERROR_SERVICE_DATABASE_LOCKED, L"locked for the whole wait of 2 s", 2300},
      {"not known for the whole wait", L"start", 0, 1000, {L"--wait", L"2"},
       ERROR_SERVICE_DOES_NOT_EXIST, L"(1060)", 2300},
  };
  for (const Case& c : cases) {
    ScriptedParameters parameters;
    ScriptedScm scm;
    scm.state = SERVICE_STOPPED;
    scm.locked_starts = c.locked_starts;
    scm.unknown_opens = c.unknown_opens;
    platform::ScopedAdminApi scoped(scm);
    std::vector<std::wstring> arguments = {c.verb, parameters.name};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ULONGLONG began = scm.now;
    EXPECT_EQ(RunTool(arguments), static_cast<int>(c.exit_code))
        << c.what << "\n" << Narrow(scm.Err());
    if (c.error) {
      EXPECT_NE(scm.Err().find(c.error), std::wstring::npos) << c.what << "\n" << Narrow(scm.Err());
      EXPECT_EQ(scm.Out().find(L"is running"), std::wstring::npos) << c.what;
    } else {
      EXPECT_NE(scm.Out().find(parameters.name + L" is running"), std::wstring::npos) << c.what;
      EXPECT_EQ(scm.locked_starts, 0) << c.what;
      EXPECT_EQ(scm.unknown_opens, 0) << c.what;
    }
    EXPECT_LE(scm.now - began, c.most) << c.what << ": the tries went past the wait";
  }
}

TEST(CtlStartRetry, ANameTheRegistryDoesNotKnowFailsAtOnce) {
  ScriptedScm scm;
  scm.unknown_opens = 1000;
  platform::ScopedAdminApi scoped(scm);
  const ULONGLONG began = scm.now;
  EXPECT_EQ(RunTool({L"start", L"vexKeplow-no-such-service-x9"}),
            static_cast<int>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(scm.now, began) << "a typing mistake was waited for";
  EXPECT_EQ(scm.start_calls, 0);
}

}  // namespace
}  // namespace ctl
