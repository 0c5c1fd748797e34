// The rights each call of the tool needs, checked the way Windows checks them (Wine does not):
// every verb runs against the administration double, which refuses a call whose handle lacks a
// right the call's documentation requires.
#include <gtest/gtest.h>

#include "ctl/tool.h"
#include "ctl/verbs/verbs.h"
#include "testing/admin_double.h"
#include "testing/child_script.h"

namespace ctl {
namespace {

// Puts "; " after each item, the last included: two items a and b give "a; b; ", and an empty list
// gives an empty text.
std::wstring Joined(const std::vector<std::wstring>& items) {
  std::wstring text;
  for (const auto& item : items) text += item + L"; ";
  return text;
}

// Cuts each wchar_t down to one char, so text beyond ASCII comes out garbled. That is enough for
// failure messages, the one use here; no comparison relies on it.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Takes one service through its life, so the order of the commands matters: install creates the
// name that the later verbs work on, and remove comes last. A failure early in the list can
// therefore make later commands fail too.
TEST(CtlAccess, EveryVerbAsksForTheRightsOfTheCallsItMakes) {
  const std::wstring name = testing_support::UniqueName(L"ctl-rights");
  const std::vector<std::vector<std::wstring>> commands = {
      // The default install writes restart actions: SERVICE_START on the new handle.
      {L"install", name, L"--start", L"demand", L"--description", L"rights", L"--",
       testing_support::TestChildPath(), L"--windows", L"1"},
      {L"set", name, L"--restart-delay", L"7000"},
      {L"set", name, L"--no-restart"},
      {L"set", name, L"--stop-timeout", L"3000", L"--description", L"still rights"},
      {L"set", name, L"--preshutdown-timeout", L"20000", L"--display-name", L"Rights"},
      {L"set", name, L"--start", L"delayed"},
      {L"show", name},
      {L"start", name},
      {L"status", name},
      {L"restart", name},
      {L"stop", name},
      {L"list"},
      {L"remove", name},
  };
  for (const auto& arguments : commands) {
    // A new double for each command keeps its refusals and error text apart from those of the
    // others. The scope object is declared after the double and so is destroyed before it.
    testing_support::AdminDouble admin;
    platform::ScopedAdminApi scoped(admin);
    EXPECT_EQ(RunTool(arguments), 0) << Narrow(arguments[0] + L" " + arguments.back()) << "\n"
                                     << Narrow(admin.Err());
    // Checked besides the exit code, because a verb could meet a refusal, carry on and still
    // return 0.
    EXPECT_TRUE(admin.refused.empty()) << Narrow(arguments[0] + L": " + Joined(admin.refused));
  }
}

// The double itself refuses what the documentation says Windows refuses.
TEST(CtlAccess, TheDoubleRefusesACallWhoseHandleLacksARight) {
  // Opens handles with deliberately narrow rights and makes calls that need more, so that an empty
  // refusal list in the test above means something.
  testing_support::AdminDouble admin;
  SC_HANDLE manager = admin.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr);
  const std::wstring name = testing_support::UniqueName(L"ctl-refused");
  EXPECT_EQ(admin.CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                 SERVICE_ERROR_NORMAL, L"C:\\x.exe", nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
            nullptr)
      << "a manager handle without SC_MANAGER_CREATE_SERVICE created a service";
  // Read before the next call on the double, which may set another last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SC_HANDLE creator = admin.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  // The new handle holds just the two rights asked for here. Changing the configuration and
  // deleting must work, while querying, stopping and starting must be refused.
  SC_HANDLE service = admin.CreateServiceW(
      creator, name.c_str(), name.c_str(), SERVICE_CHANGE_CONFIG | DELETE,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"C:\\x.exe", nullptr,
      nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();

  SC_ACTION restart{SC_ACTION_RESTART, 5000};
  SERVICE_FAILURE_ACTIONSW restarts = {};
  restarts.cActions = 1;
  restarts.lpsaActions = &restart;
  // Zero actions with a non-null array pointer asks Windows to clear the actions; with a null
  // pointer the count would be ignored and the actions left unchanged.
  SERVICE_FAILURE_ACTIONSW none = {};
  none.lpsaActions = &restart;
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  SERVICE_STATUS control = {};
  struct Case {
    const char* call;
    BOOL result;
    bool refused;
  };
  // The calls run while this array is being initialized, in the order written, so the loop below
  // only compares results already stored.
  const Case cases[] = {
      {"restart actions without SERVICE_START",
       admin.ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &restarts), true},
      {"no actions need SERVICE_CHANGE_CONFIG only",
       admin.ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &none), false},
      {"status without SERVICE_QUERY_STATUS",
       admin.QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                  reinterpret_cast<BYTE*>(&status), sizeof status, &needed),
       true},
      {"stop without SERVICE_STOP", admin.ControlService(service, SERVICE_CONTROL_STOP, &control),
       true},
      {"start without SERVICE_START", admin.StartServiceW(service, 0, nullptr), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result == FALSE, c.refused) << c.call;
  }
  // Four refused cases from the table and the refused creation through the first manager handle
  // make five.
  EXPECT_EQ(admin.refused.size(), 5u) << Narrow(Joined(admin.refused));
  // Works through the DELETE right asked for at creation, and must come before the handle is
  // closed.
  EXPECT_TRUE(admin.DeleteService(service)) << GetLastError();
  admin.CloseServiceHandle(service);
  admin.CloseServiceHandle(creator);
  admin.CloseServiceHandle(manager);
}

// The service's security refuses the open, as it can refuse an elevated administrator.
class ServiceRefused : public testing_support::AdminDouble {
 public:
  SC_HANDLE OpenServiceW(SC_HANDLE, const wchar_t*, DWORD) override {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
};

// Runs the same refused stop with and without an elevated token: the exit code and the error text
// must stay the same, and only the advice may differ.
TEST(CtlAccess, OnlyAPromptThatIsNotElevatedIsToldToElevate) {
  for (const bool elevated : {true, false}) {
    ServiceRefused admin;
    admin.token_elevated = elevated;
    platform::ScopedAdminApi scoped(admin);
    EXPECT_EQ(RunTool({L"stop", L"Guarded", L"--wait", L"1"}), ERROR_ACCESS_DENIED);
    const std::wstring err = admin.Err();
    EXPECT_NE(err.find(L"vexKeplowctl: Guarded: cannot open the service for SERVICE_QUERY_STATUS | "
                       L"SERVICE_STOP: "),
              std::wstring::npos)
        << Narrow(err);
    EXPECT_NE(err.find(L"(5)"), std::wstring::npos) << Narrow(err);
    // Both sides must agree: with an elevated token the advice must be absent, without one it must
    // be present.
    EXPECT_EQ(err.find(L"elevated prompt") != std::wstring::npos, !elevated) << Narrow(err);
  }
}

}  // namespace
}  // namespace ctl
