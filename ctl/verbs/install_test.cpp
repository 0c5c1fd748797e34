// install, set and the failures Wine cannot produce, through the administration seam: the real
// SCM and registry, with single calls recorded or refused.
#include <gtest/gtest.h>

#include <optional>

#include "ctl/verbs/test_named_service.h"
#include "ctl/tool.h"
#include "ctl/verbs/verbs.h"
#include "config/parameters_key.h"
#include "testing/admin_double.h"
#include "supervise/process_tree.h"
#include "testing/child_script.h"
#include "testing/job_rules.h"
#include "testing/os_double.h"

namespace ctl {
namespace {

using ctl_test::Named;
using ctl_test::ServiceExists;

// Records every ChangeServiceConfig2W (the structures it was given, copied) and passes it on.
class RecordingAdmin : public testing_support::AdminDouble {
 public:
  std::optional<BOOL> delayed;
  std::optional<SERVICE_FAILURE_ACTIONSW> failure_actions;
  std::vector<SC_ACTION> actions;
  bool actions_array_given = false;

  BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD level, void* info) override {
    if (level == SERVICE_CONFIG_DELAYED_AUTO_START_INFO)
      delayed = static_cast<SERVICE_DELAYED_AUTO_START_INFO*>(info)->fDelayedAutostart;
    if (level == SERVICE_CONFIG_FAILURE_ACTIONS) {
      failure_actions = *static_cast<SERVICE_FAILURE_ACTIONSW*>(info);
      actions_array_given = failure_actions->lpsaActions != nullptr;
      actions.assign(failure_actions->lpsaActions,
                     failure_actions->lpsaActions + failure_actions->cActions);
    }
    return AdminDouble::ChangeServiceConfig2W(service, level, info);  // rights checked
  }
};

bool ParametersExist(const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, config::ParametersKeyPath(name).c_str(), 0, KEY_READ,
                    &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

std::vector<std::wstring> InstallArguments(const std::wstring& name,
                                           std::vector<std::wstring> options) {
  std::vector<std::wstring> arguments = {L"install", name};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.insert(arguments.end(), {L"--", testing_support::TestChildPath()});
  return arguments;
}

TEST(CtlInstall, RecoveryRestartsAfterFiveSecondsAndResetsAfterADayByDefault) {
  Named service(L"ctl-recovery");
  RecordingAdmin admin;
  platform::ScopedAdminApi scoped(admin);
  ASSERT_EQ(RunTool(InstallArguments(service.name, {L"--start", L"demand"})), 0) << admin.Err();
  ASSERT_TRUE(admin.failure_actions);
  EXPECT_EQ(admin.failure_actions->dwResetPeriod, 86400u);
  EXPECT_EQ(admin.failure_actions->lpCommand, nullptr);
  EXPECT_EQ(admin.failure_actions->lpRebootMsg, nullptr);
  ASSERT_EQ(admin.actions.size(), 1u);  // the last action repeats for every later failure
  EXPECT_EQ(admin.actions[0].Type, SC_ACTION_RESTART);
  EXPECT_EQ(admin.actions[0].Delay, 5000u);
  EXPECT_FALSE(admin.delayed) << "no delayed start was asked for";
}

TEST(CtlInstall, RestartDelayAndNoRestartReachTheScm) {
  Named service(L"ctl-recovery");
  {
    RecordingAdmin admin;
    platform::ScopedAdminApi scoped(admin);
    ASSERT_EQ(RunTool(InstallArguments(service.name, {L"--start", L"demand", L"--no-restart"})), 0);
    EXPECT_FALSE(admin.failure_actions) << "a new service has no actions to remove";
  }
  {
    RecordingAdmin admin;
    platform::ScopedAdminApi scoped(admin);
    ASSERT_EQ(RunTool({L"set", service.name, L"--restart-delay", L"60000"}), 0) << admin.Err();
    ASSERT_EQ(admin.actions.size(), 1u);
    EXPECT_EQ(admin.actions[0].Type, SC_ACTION_RESTART);
    EXPECT_EQ(admin.actions[0].Delay, 60000u);
  }
  {
    RecordingAdmin admin;
    platform::ScopedAdminApi scoped(admin);
    ASSERT_EQ(RunTool({L"set", service.name, L"--no-restart"}), 0) << admin.Err();
    ASSERT_TRUE(admin.failure_actions);
    // A count of 0 with an array given is what deletes the actions; without the array the
    // SCM would leave them as they were.
    EXPECT_EQ(admin.failure_actions->cActions, 0u);
    EXPECT_TRUE(admin.actions_array_given);
  }
}

TEST(CtlInstall, DelayedStartIsAskedForAndOnlyWarnsWhereTheSystemLacksIt) {
  Named service(L"ctl-delayed");
  RecordingAdmin admin;
  platform::ScopedAdminApi scoped(admin);
  ASSERT_EQ(RunTool(InstallArguments(service.name, {L"--start", L"delayed"})), 0) << admin.Err();
  ASSERT_TRUE(admin.delayed);
  EXPECT_EQ(*admin.delayed, TRUE);
  // Wine answers 124 for this level: the service stays, automatic without the delay.
  EXPECT_TRUE(ServiceExists(service.name));
  EXPECT_NE(admin.Err().find(L"warning: this system does not support a delayed start (124)"),
            std::wstring::npos)
      << admin.Err();
}

// Writing Parameters fails after the service was created: the half-made service goes again.
class ParametersRefused : public testing_support::AdminDouble {
 public:
  ParametersRefused() { token_elevated = false; }
  LSTATUS RegSetValueExW(HKEY, const wchar_t*, DWORD, const BYTE*, DWORD) override {
    return ERROR_ACCESS_DENIED;
  }
};

TEST(CtlInstall, AServiceWhoseParametersCannotBeWrittenIsRemovedAgain) {
  Named service(L"ctl-half");
  ParametersRefused admin;
  platform::ScopedAdminApi scoped(admin);
  EXPECT_EQ(RunTool(InstallArguments(service.name, {L"--start", L"demand"})), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ServiceExists(service.name));
  EXPECT_FALSE(ParametersExist(service.name));
  const std::wstring err = admin.Err();
  EXPECT_NE(err.find(L"vexKeplowctl: " + service.name + L": cannot write Application"),
            std::wstring::npos)
      << err;
  EXPECT_NE(err.find(L"elevated prompt"), std::wstring::npos) << err;
}

// The SCM refuses a prompt without administrator rights; Wine never does.
class NotElevated : public testing_support::AdminDouble {
 public:
  NotElevated() { token_elevated = false; }
  SC_HANDLE OpenSCManagerW(const wchar_t*, const wchar_t*, DWORD) override {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
};

// What the host would refuse at its next start (exit 13) is refused before anything is written:
// install makes no service, set changes nothing; set judges the values it keeps with its own.
TEST(CtlInstall, AConfigurationTheHostWouldRefuseIsNeverWritten) {
  Named service(L"ctl-precheck");
  testing_support::AdminDouble admin;
  platform::ScopedAdminApi scoped(admin);
  const std::vector<std::vector<std::wstring>> refused_installs = {
      {L"--output-timestamps"},
      {L"--output-file", L"C:\\o.txt", L"--output-keep-files", L"3"},
      {L"--health-interval", L"30"},
      {L"--start-gate-timeout", L"30"},
      {L"--env", L"A=" + std::wstring(32766, L'x')},
  };
  for (const auto& options : refused_installs) {
    SCOPED_TRACE(testing::PrintToString(options));
    EXPECT_EQ(RunTool(InstallArguments(service.name, options)), ERROR_INVALID_DATA);
    EXPECT_NE(admin.Err().find(L"the host would refuse it at its next start"), std::wstring::npos)
        << admin.Err();
    EXPECT_FALSE(ServiceExists(service.name));
  }
  ASSERT_EQ(RunTool(InstallArguments(service.name, {L"--start", L"demand", L"--output-file",
                                                    L"C:\\o.txt", L"--output-rotate-bytes",
                                                    L"1048576"})),
            0)
      << admin.Err();
  const struct {
    std::vector<std::wstring> options;
    DWORD expected;
  } sets[] = {
      {{L"--health-interval", L"30"}, ERROR_INVALID_DATA},
      {{L"--clear", L"output-file"}, ERROR_INVALID_DATA},  // the rotation would have no file
      {{L"--output-keep-files", L"3"}, 0},                 // the stored rotation counts
      {{L"--clear", L"output-rotate-bytes"}, ERROR_INVALID_DATA},  // keep files needs it
      {{L"--memory-limit", L"100", L"--health-interval", L"30"}, 0},
  };
  for (const auto& set : sets) {
    std::vector<std::wstring> arguments = {L"set", service.name};
    arguments.insert(arguments.end(), set.options.begin(), set.options.end());
    SCOPED_TRACE(testing::PrintToString(arguments));
    EXPECT_EQ(RunTool(arguments), set.expected) << admin.Err();
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, config::ParametersKeyPath(service.name).c_str(), 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  for (const wchar_t* value : {L"OutputFile", L"OutputRotateBytes", L"OutputKeepFiles"})
    EXPECT_EQ(RegQueryValueExW(key, value, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS)
        << value;
  RegCloseKey(key);
}

TEST(CtlInstall, AccessDeniedAsksForAnElevatedPrompt) {
  for (const std::vector<std::wstring>& arguments :
       {InstallArguments(L"ctl-never-made", {}), std::vector<std::wstring>{L"start", L"X"},
        std::vector<std::wstring>{L"list"}}) {
    NotElevated admin;
    platform::ScopedAdminApi scoped(admin);
    EXPECT_EQ(RunTool(arguments), ERROR_ACCESS_DENIED) << arguments[0];
    const std::wstring err = admin.Err();
    EXPECT_NE(err.find(L"(5); run vexKeplowctl from an elevated prompt"), std::wstring::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), L'\n'), 1) << err;
  }
  EXPECT_FALSE(ServiceExists(L"ctl-never-made"));
}

// CreateServiceW recorded and refused: an account that needs a password must not become a real
// service of the test prefix.
class PasswordAdmin : public testing_support::AdminDouble {
 public:
  bool created = false;
  std::wstring account, password;
  SC_HANDLE CreateServiceW(SC_HANDLE, const wchar_t*, const wchar_t*, DWORD, DWORD, DWORD, DWORD,
                           const wchar_t*, const wchar_t*, DWORD*, const wchar_t*,
                           const wchar_t* account_name, const wchar_t* password_text) override {
    created = true;
    account = account_name ? account_name : L"<none>";
    password = password_text ? password_text : L"<none>";
    SetLastError(ERROR_INVALID_SERVICE_ACCOUNT);
    return nullptr;
  }
};

TEST(CtlInstall, APasswordIsReadFromTheConsoleWithoutEchoAndNeverShown) {
  PasswordAdmin admin;
  admin.input_is_console = true;
  admin.typed = L"pa ss\"w\u00f6rd\r\n";
  platform::ScopedAdminApi scoped(admin);
  EXPECT_EQ(RunTool(InstallArguments(L"ctl-account", {L"--account", L"EXAMPLE\\svc-user"})),
            ERROR_INVALID_SERVICE_ACCOUNT);
  EXPECT_TRUE(admin.created);
  EXPECT_EQ(admin.account, L"EXAMPLE\\svc-user");
  EXPECT_EQ(admin.password, L"pa ss\"w\u00f6rd");
  ASSERT_EQ(admin.input_modes.size(), 2u);
  EXPECT_EQ(admin.input_modes[0] & ENABLE_ECHO_INPUT, 0u) << "echo stays off while typing";
  EXPECT_EQ(admin.input_modes[1], admin.input_mode) << "the console's mode comes back";
  EXPECT_NE(admin.Err().find(L"Password for EXAMPLE\\svc-user: "), std::wstring::npos);
  EXPECT_EQ(admin.Err().find(L"w\u00f6rd"), std::wstring::npos);
  EXPECT_EQ(admin.Out().find(L"w\u00f6rd"), std::wstring::npos);
}

TEST(CtlInstall, APasswordIsNeverReadFromAPipe) {
  PasswordAdmin admin;  // standard input is not a console
  admin.typed = L"secret\r\n";
  platform::ScopedAdminApi scoped(admin);
  EXPECT_EQ(RunTool(InstallArguments(L"ctl-account", {L"--account", L".\\someone"})),
            ERROR_INVALID_HANDLE);
  EXPECT_FALSE(admin.created);
  EXPECT_NE(admin.Err().find(L"read from the console only"), std::wstring::npos) << admin.Err();
}

TEST(CtlInstall, BuiltInAccountsNeedNoPassword) {
  struct Case {
    const wchar_t* given;
    const wchar_t* scm_name;
  };
  for (const Case& c :
       {Case{L"LocalService", L"NT AUTHORITY\\LocalService"},
        Case{L"networkservice", L"NT AUTHORITY\\NetworkService"},
        Case{L"NT SERVICE\\MyApp", L"NT SERVICE\\MyApp"}, Case{L"LocalSystem", L"<none>"}}) {
    PasswordAdmin admin;
    platform::ScopedAdminApi scoped(admin);
    RunTool(InstallArguments(L"ctl-account", {L"--account", c.given}));
    EXPECT_EQ(admin.account, c.scm_name) << c.given;
    EXPECT_EQ(admin.password, L"<none>") << c.given;
    EXPECT_TRUE(admin.input_modes.empty()) << c.given << ": asked for a password";
  }
}

// The host is gone before it can be opened: start gives the cause the dry run finds.
class HostGoneTooSoon : public testing_support::AdminDouble {
 public:
  HANDLE OpenProcess(DWORD, BOOL, DWORD) override {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
};

// The stored switch, or none.
std::optional<DWORD> StoredSwitch(const std::wstring& name, const wchar_t* value) {
  DWORD number = 0, size = sizeof number;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, config::ParametersKeyPath(name).c_str(), value,
                   RRF_RT_REG_DWORD, nullptr, &number, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return number;
}

// The limits the host sets on the job it makes for StopProcessTree, as it gives them to Windows
// (Wine reads back no limits).
DWORD TreeJobLimits() {
  struct LimitsSeen : testing_support::OsDouble {
    DWORD limits = 0;
    BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class, void* info,
                                 DWORD size) override {
      if (info_class == JobObjectExtendedLimitInformation &&
          size >= sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION))
        limits = static_cast<JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(info)
                     ->BasicLimitInformation.LimitFlags;
      return OsDouble::SetInformationJobObject(job, info_class, info, size);
    }
  } os;
  platform::ScopedWinApi scoped(os);
  const platform::UniqueKernelHandle job = supervise::CreateProcessTreeJob();
  return os.limits;
}

// A program (or its updater) that starts a child outside the job, or puts its children into a
// job of its own, works under a service installed with the defaults as it works elsewhere: the
// host's job lets an asked-for breakaway go, and install leaves the job out on a system that
// nests no jobs. Turned on there by hand, show says what it costs.
TEST(CtlInstall, TheDefaultProcessTreeJobLetsAProgramBreakAwayOrNestAJob) {
  struct System {
    const char* name;
    testing_support::AdminDouble::SystemVersion version;
    bool nests_jobs;
  };
  const System systems[] = {{"Windows 7 and Server 2008 R2", {6, 1, 7601}, false},
                            {"Windows 8 and Server 2012", {6, 2, 9200}, true},
                            {"Windows 10 and later", {10, 0, 26100}, true}};
  const testing_support::JobAsk asks[] = {testing_support::JobAsk::Breakaway,
                                          testing_support::JobAsk::NestedJob};
  const DWORD limits = TreeJobLimits();
  EXPECT_EQ(limits & JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK, 0u)
      << "no child may leave the job unasked";
  EXPECT_NE(limits & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, 0u);
  for (const System& system : systems) {
    Named service(L"ctl-tree-job");
    testing_support::AdminDouble admin;
    admin.system_version = system.version;
    platform::ScopedAdminApi scoped(admin);
    ASSERT_EQ(RunTool(InstallArguments(service.name, {L"--start", L"demand"})), 0)
        << system.name << "\n" << admin.Err();
    const std::optional<DWORD> tree = StoredSwitch(service.name, L"StopProcessTree");
    EXPECT_EQ(tree.has_value(), system.nests_jobs) << system.name;
    const std::optional<DWORD> job =
        tree == 1u ? std::optional<DWORD>(limits) : std::nullopt;  // the host's job, if any
    for (const auto ask : asks)
      EXPECT_EQ(testing_support::WindowsAnswers(ask, job, system.nests_jobs),
                static_cast<DWORD>(ERROR_SUCCESS))
          << system.name << ", ask " << static_cast<int>(ask);

    // Turned on by hand: show warns where a job of the program's own would fail.
    ASSERT_EQ(RunTool({L"set", service.name, L"--stop-process-tree"}), 0) << admin.Err();
    admin.out_bytes.clear();
    ASSERT_EQ(RunTool({L"show", service.name}), 0) << admin.Err();
    const bool warned = admin.Out().find(L"WARNING: StopProcessTree is on, and this system nests "
                                         L"no jobs") != std::wstring::npos;
    EXPECT_EQ(warned, !system.nests_jobs) << system.name;
    EXPECT_EQ(testing_support::WindowsAnswers(testing_support::JobAsk::NestedJob, limits,
                                              system.nests_jobs) == ERROR_SUCCESS,
              !warned)
        << system.name;
  }
}

TEST(CtlStart, AHostGoneTooSoonIsExplainedByTheDryRun) {
  Named service(L"ctl-too-soon");
  const std::wstring missing = L"C:\\not here\\app.exe";
  {
    testing_support::AdminDouble quiet;
    platform::ScopedAdminApi scoped(quiet);
    ASSERT_EQ(RunTool({L"install", service.name, L"--start", L"demand", L"--", missing}), 0);
  }
  HostGoneTooSoon admin;
  platform::ScopedAdminApi scoped(admin);
  EXPECT_EQ(RunTool({L"start", service.name}), ERROR_PROCESS_ABORTED);
  const std::wstring err = admin.Err();
  EXPECT_NE(err.find(L"too soon to read its exit code; the likely cause: the program file " +
                     missing + L" does not exist"),
            std::wstring::npos)
      << err;
}

}  // namespace
}  // namespace ctl
