// The host's side of the SCM conversation, with the SCM calls replaced where a test cannot
// make the real SCM refuse them.
#include "host/service_entry.h"

#include <gtest/gtest.h>
#include <shellapi.h>  // after windows.h, which it needs
#include <windows.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "host/exit_policy.h"
#include "host/globals.h"
#include "host/report_status.h"
#include "host/service_thread.h"
#include "launch/start_process.h"
#include "platform/os_error.h"
#include "platform/thread_object.h"
#include "host/stop_progress.h"
#include "testing/child_script.h"
#include "testing/scoped_parameters.h"
#include "testing/status_recorder.h"

namespace {

using testing_support::ProcessExit;
using testing_support::StatusRecorder;

void ResetGlobals() {
  host::ServiceName = L"vexKeplow";
  host::ApplicationPath.clear();
  host::ApplicationParams.clear();
  host::StatusHandle = nullptr;
  host::CurrentState = 0;
  host::ProcessExitCode = 0;
  host::ControlsAccepted = host::kControlsAccepted;
}

class ServiceEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetGlobals(); }
  void TearDown() override { ResetGlobals(); }
};

TEST_F(ServiceEntryTest, StartParametersFillNamePathAndQuotedParameters) {
  struct Case {
    std::vector<std::wstring> argv;
    std::wstring name, path, params;
  } cases[] = {
      {{}, L"vexKeplow", L"", L""},
      {{L"Svc"}, L"Svc", L"", L""},
      {{L"Svc", L"C:\\app.exe"}, L"Svc", L"C:\\app.exe", L""},
      {{L"Svc", L"C:\\app.exe", L"A", L"B"}, L"Svc", L"C:\\app.exe", L" \"A\" \"B\""},
      {{L"Svc", L"p", L""}, L"Svc", L"p", L" \"\""},
      {{L"Svc", L"p", L"two words", L"say \"hi\"", L"C:\\dir\\"},
       L"Svc",
       L"p",
       L" \"two words\" \"say \\\"hi\\\"\" \"C:\\dir\\\\\""},
  };
  for (auto& c : cases) {
    ResetGlobals();
    std::vector<wchar_t*> argv;
    for (auto& arg : c.argv) argv.push_back(arg.data());
    host::TakeStartParameters(static_cast<DWORD>(argv.size()), argv.data());
    EXPECT_EQ(host::ServiceName, c.name);
    EXPECT_EQ(host::ApplicationPath, c.path);
    EXPECT_EQ(host::ApplicationParams, c.params);
  }
}

TEST_F(ServiceEntryTest, LaterStartParametersReplaceEarlierOnes) {
  std::vector<std::wstring> first = {L"Svc", L"C:\\one.exe", L"A"},
                            second = {L"Svc", L"C:\\two.exe", L"B"};
  for (auto* args : {&first, &second}) {
    std::vector<wchar_t*> argv;
    for (auto& arg : *args) argv.push_back(arg.data());
    host::TakeStartParameters(static_cast<DWORD>(argv.size()), argv.data());
  }
  EXPECT_EQ(host::ApplicationPath, L"C:\\two.exe");
  EXPECT_EQ(host::ApplicationParams, L" \"B\"");
}

// Hard start parameters, taken as ServiceMain takes them and handed to a real program: its own
// splitting of the command line it received gives each one back exactly.
TEST_F(ServiceEntryTest, StartParametersReachTheProgramExactly) {
  const std::wstring ready = testing_support::UniqueName(L"ready");
  const std::wstring report = testing_support::UniqueTempPath(L"report");
  std::vector<std::wstring> args = {L"Svc",
                                    testing_support::TestChildPath(),
                                    L"--report",
                                    report,
                                    L"--ready",
                                    ready,
                                    L"C:\\data\\",  // trailing backslash
                                    L"--port",
                                    L"80",
                                    L"q\"q",      // embedded quote
                                    L"a\\\\\"b",  // backslashes before a quote
                                    L"",          // empty
                                    L"two words",
                                    L"C:\\mid\\path",
                                    L"Gr\u00fc\u00dfe \u65e5\u672c"};  // non-ASCII
  std::vector<wchar_t*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  host::TakeStartParameters(static_cast<DWORD>(argv.size()), argv.data());
  platform::UniqueKernelHandle child(
      launch::StartProcess(host::ApplicationPath, host::ApplicationParams));
  ASSERT_TRUE(testing_support::WaitForNamedEvent(ready, 10000)) << "the child did not start";
  const auto reported = testing_support::ReadChildReport(report);
  ::TerminateProcess(child.Get(), 0);
  ::WaitForSingleObject(child.Get(), 5000);

  int count = 0;
  wchar_t** split = CommandLineToArgvW(reported.command_line.c_str(), &count);
  ASSERT_NE(split, nullptr);
  const std::vector<std::wstring> received(split, split + count);
  LocalFree(split);
  EXPECT_EQ(received, std::vector<std::wstring>(args.begin() + 1, args.end()));
}

TEST_F(ServiceEntryTest, RefusedReportWritesTheSystemTextOnceAndKeepsTheState) {
  StatusRecorder os;
  os.refuse_with = ERROR_INVALID_HANDLE;
  platform::ScopedWinApi scope(os);
  host::ReportStatus(SERVICE_RUNNING);
  EXPECT_EQ(host::CurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(os.DebugOutput(),
            std::vector<std::wstring>{platform::SystemErrorText(ERROR_INVALID_HANDLE)});
  EXPECT_FALSE(os.DebugOutput().front().empty());
}

TEST_F(ServiceEntryTest, AcceptedReportWritesNothing) {
  StatusRecorder os;
  platform::ScopedWinApi scope(os);
  host::ReportStatus(SERVICE_STOP_PENDING);
  EXPECT_EQ(os.States(), std::vector<DWORD>{SERVICE_STOP_PENDING});
  EXPECT_TRUE(os.DebugOutput().empty());
}

TEST_F(ServiceEntryTest, ExitPolicyTakesTheOSErrorCodeElseUnexpected) {
  struct Case {
    std::exception_ptr error;
    UINT code;
  } cases[] = {
      {std::make_exception_ptr(platform::EOSError(ERROR_ACCESS_DENIED)), ERROR_ACCESS_DENIED},
      {std::make_exception_ptr(platform::EOSError(0)), 0},
      {std::make_exception_ptr(platform::EOSError(0xC0000005)), 0xC0000005},
      {std::make_exception_ptr(std::runtime_error("Invalid data type for 'Application'")),
       0x8000FFFF},
      {std::make_exception_ptr(platform::EThreadCreation("no thread")), 0x8000FFFF},
      {std::make_exception_ptr(42), 0x8000FFFF},
  };
  testing_support::OsDouble os;
  platform::ScopedWinApi scope(os);
  for (const auto& c : cases) {
    try {
      host::ExitOnException(c.error);
    } catch (const ProcessExit& exit) {
      EXPECT_EQ(exit.code, c.code);
    }
  }
  EXPECT_TRUE(os.DebugOutput().empty());
}

// A dispatcher that refuses as Windows does for a process not started by the SCM.
class NoServiceController : public StatusRecorder {
 public:
  BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) override {
    name = table[0].lpServiceName;
    proc = table[0].lpServiceProc;
    end_of_table = table[1].lpServiceName == nullptr && table[1].lpServiceProc == nullptr;
    if (succeed) return TRUE;
    ::SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  bool succeed = false;
  std::wstring name;
  LPSERVICE_MAIN_FUNCTIONW proc = nullptr;
  bool end_of_table = false;
};

// The SCM's dispatcher reads the table while the service runs, and ServiceMain meanwhile gives
// ServiceName the real name, which may move that string's buffer.
class DispatcherNamingTheService : public StatusRecorder {
 public:
  BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) override {
    host::ServiceName = L"a service name long enough to need a buffer of its own";
    shared_global_buffer = table[0].lpServiceName == host::ServiceName.data();
    if (!shared_global_buffer) name_after_service_main = table[0].lpServiceName;
    return TRUE;
  }
  bool shared_global_buffer = false;
  std::wstring name_after_service_main;
};

TEST_F(ServiceEntryTest, DispatcherTableNameOutlivesTheServiceNameChange) {
  DispatcherNamingTheService os;
  platform::ScopedWinApi scope(os);
  host::RunService();
  EXPECT_FALSE(os.shared_global_buffer);
  EXPECT_EQ(os.name_after_service_main, L"vexKeplow");
}

TEST_F(ServiceEntryTest, RefusedDispatcherEndsWithItsErrorAndReportsNothing) {
  NoServiceController os;
  platform::ScopedWinApi scope(os);
  try {
    host::ProgramEntry();
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.code, 1063u);
  }
  EXPECT_EQ(os.name, L"vexKeplow");
  EXPECT_EQ(os.proc, &host::ServiceMain);
  EXPECT_TRUE(os.end_of_table);
  EXPECT_TRUE(os.States().empty());
  EXPECT_TRUE(os.DebugOutput().empty());
}

TEST_F(ServiceEntryTest, NormalEndReportsStoppedAgainAndExitsWithTheWorkersCode) {
  NoServiceController os;
  os.succeed = true;
  platform::ScopedWinApi scope(os);
  try {
    host::ProgramEntry();
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.code, 0u);
  }
  EXPECT_EQ(os.States(), std::vector<DWORD>{SERVICE_STOPPED});
}

class CountingPosts : public StatusRecorder {
 public:
  BOOL PostThreadMessageW(DWORD, UINT, WPARAM, LPARAM) override {
    ++posts;
    return TRUE;
  }
  int posts = 0;
};

TEST_F(ServiceEntryTest, ControlWithoutAWorkerIsIgnored) {
  CountingPosts os;
  platform::ScopedWinApi scope(os);
  host::ServiceHandler(SERVICE_CONTROL_STOP);
  EXPECT_EQ(os.posts, 0);
}

// A stopped report here would tell the SCM of a clean stop (no recovery) and release the main
// thread from the dispatcher to race this one to the exit code.
TEST_F(ServiceEntryTest, WorkerThatCannotBeCreatedEndsTheHostWithoutAStoppedReport) {
  testing_support::RefusedThreads os;
  platform::ScopedWinApi scope(os);
  wchar_t name[] = L"vexKeplowNoThread";
  wchar_t* argv[] = {name};
  try {
    host::ServiceMain(1, argv);
    FAIL() << "the host must end";
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.code, host::kUnexpectedFailure);
  }
  EXPECT_EQ(os.States(), std::vector<DWORD>{SERVICE_START_PENDING});
}

class RefusedRegistration : public StatusRecorder {
 public:
  SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(const wchar_t* name, LPHANDLER_FUNCTION_EX,
                                                      void*) override {
    registered_name = name;
    ::SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  std::wstring registered_name;
};

// A whole run inside this process: the start parameters name the test child, the handler
// registration and every report are refused, and the service still starts and stops, on a
// stop control and on a shutdown control alike (Wine's SCM sends no shutdown on demand).
class WholeRunTest : public ServiceEntryTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(WholeRunTest, RefusedRegistrationStillRunsTheProgramWithOneLinePerRefusal) {
  RefusedRegistration os;
  os.refuse_with = ERROR_INVALID_HANDLE;
  platform::ScopedWinApi scope(os);
  const std::wstring ready = testing_support::UniqueName(L"ready");
  const std::wstring report = testing_support::UniqueTempPath(L"report");
  std::vector<std::wstring> args = {testing_support::UniqueName(L"svc"),
                                    testing_support::TestChildPath(),
                                    L"--windows",
                                    L"1",
                                    L"--ready",
                                    ready,
                                    L"--report",
                                    report};
  std::vector<wchar_t*> argv;
  for (auto& arg : args) argv.push_back(arg.data());

  std::thread service_thread(
      [&] { host::ServiceMain(static_cast<DWORD>(argv.size()), argv.data()); });
  ASSERT_TRUE(testing_support::WaitForNamedEvent(ready, 10000)) << "the child did not start";
  const auto child = testing_support::ReadChildReport(report);
  ASSERT_TRUE(os.WaitForState(SERVICE_RUNNING));
  host::ServiceHandler(GetParam());
  service_thread.join();

  EXPECT_EQ(os.registered_name, args[0]);
  EXPECT_EQ(os.States(),
            (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_START_PENDING, SERVICE_RUNNING,
                                SERVICE_STOP_PENDING, SERVICE_STOPPED}));
  std::vector<std::wstring> expected = {platform::SystemErrorText(ERROR_SERVICE_DOES_NOT_EXIST)};
  expected.insert(expected.end(), 5, platform::SystemErrorText(ERROR_INVALID_HANDLE));
  EXPECT_EQ(os.DebugOutput(), expected);
  EXPECT_EQ(host::ProcessExitCode, 0u);
  // The child was closed through its window, not left behind.
  ASSERT_TRUE(child.process) << "the child's report was not read";
  EXPECT_EQ(WaitForSingleObject(child.process.Get(), 5000), WAIT_OBJECT_0);
  EXPECT_EQ(testing_support::ExitCodeOf(child.process.Get()), 7u) << "closed, not terminated";
}

INSTANTIATE_TEST_SUITE_P(StopAndShutdown, WholeRunTest,
                         ::testing::Values(DWORD{SERVICE_CONTROL_STOP},
                                           DWORD{SERVICE_CONTROL_SHUTDOWN}));

// The SCM's side of a whole run in this process: the registration succeeds and keeps the
// handler, which the test calls as the SCM would. Wine's SCM never sends the pre-shutdown or
// shutdown control, so this is where those controls are reached.
class InProcessScm : public StatusRecorder {
 public:
  SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(const wchar_t*, LPHANDLER_FUNCTION_EX handler,
                                                      void* context) override {
    context_ = context;
    handler_ = handler;
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(1);
  }
  // The handler's answer, which the SCM hands to the caller of ControlService.
  DWORD Control(DWORD control) {
    if (handler_.load() == nullptr) {
      ADD_FAILURE() << "no handler registered";
      return ERROR_INVALID_HANDLE;
    }
    return handler_.load()(control, 0, nullptr, context_);
  }
  // Every control the handler passed on to the worker, in order.
  BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message == host::WM_SERVICE_CONTROL) {
      std::lock_guard lock(posted_mutex_);
      posted_.push_back(static_cast<DWORD>(wparam));
    }
    return StatusRecorder::PostThreadMessageW(thread_id, message, wparam, lparam);
  }
  std::vector<DWORD> Posted() const {
    std::lock_guard lock(posted_mutex_);
    return posted_;
  }
  // The check point and wait hint of every stop-pending report.
  std::vector<std::pair<DWORD, DWORD>> StopProgress() const {
    std::vector<std::pair<DWORD, DWORD>> progress;
    for (const SERVICE_STATUS& report : Reports())
      if (report.dwCurrentState == SERVICE_STOP_PENDING)
        progress.emplace_back(report.dwCheckPoint, report.dwWaitHint);
    return progress;
  }
  DWORD AcceptedWhenRunning() const {
    for (const SERVICE_STATUS& report : Reports())
      if (report.dwCurrentState == SERVICE_RUNNING) return report.dwControlsAccepted;
    return 0;
  }

 private:
  std::atomic<LPHANDLER_FUNCTION_EX> handler_{nullptr};
  void* context_ = nullptr;
  mutable std::mutex posted_mutex_;
  std::vector<DWORD> posted_;
};

// ServiceMain on a thread of its own, with the test child as its program.
class InProcessService {
 public:
  // Each of child_options is one argument of the child.
  explicit InProcessService(const std::vector<std::wstring>& child_options)
      : name_(testing_support::UniqueName(L"svc")), parameters_(name_) {
    args_ = {name_, testing_support::TestChildPath(), L"--ready", ready_, L"--report", report_};
    args_.insert(args_.end(), {L"--windows", L"1"});
    args_.insert(args_.end(), child_options.begin(), child_options.end());
  }
  ~InProcessService() {
    if (thread_.joinable()) thread_.join();
    if (child_.process) ::TerminateProcess(child_.process.Get(), 1);
    ::DeleteFileW(report_.c_str());
  }
  testing_support::ScopedParameters& Parameters() { return parameters_; }
  // Starts the service and waits until its program runs.
  void Start() {
    thread_ = std::thread([this] {
      std::vector<wchar_t*> argv;
      for (auto& arg : args_) argv.push_back(arg.data());
      host::ServiceMain(static_cast<DWORD>(argv.size()), argv.data());
    });
    ASSERT_TRUE(testing_support::WaitForNamedEvent(ready_, 10000)) << "the child did not start";
    child_ = testing_support::ReadChildReport(report_);
    ASSERT_TRUE(child_.process) << "the child's report was not read";
  }
  void WaitForTheEnd() { thread_.join(); }
  HANDLE Child() const { return child_.process.Get(); }

 private:
  std::wstring name_;
  testing_support::ScopedParameters parameters_;
  const std::wstring ready_ = testing_support::UniqueName(L"ready");
  const std::wstring report_ = testing_support::UniqueTempPath(L"report");
  std::vector<std::wstring> args_;
  std::thread thread_;
  testing_support::ReportedChild child_;
};

using Progress = std::vector<std::pair<DWORD, DWORD>>;
constexpr DWORD kM = host::kStepMargin;

// The child takes 2.5 s to close, so the controls after the first arrive during the stop.
TEST_F(ServiceEntryTest, PreShutdownRunsTheStopOnceAndLaterControlsChangeNothing) {
  InProcessScm scm;
  platform::ScopedWinApi scope(scm);
  InProcessService service({L"--close-delay", L"2500"});
  service.Parameters().SetNumber(L"StopOnPreshutdown", 1);
  service.Start();
  ASSERT_TRUE(scm.WaitForState(SERVICE_RUNNING));
  EXPECT_EQ(scm.Control(SERVICE_CONTROL_PRESHUTDOWN), static_cast<DWORD>(NO_ERROR));
  ASSERT_TRUE(scm.WaitForState(SERVICE_STOP_PENDING));
  for (DWORD control : {DWORD{SERVICE_CONTROL_STOP}, DWORD{SERVICE_CONTROL_SHUTDOWN},
                        DWORD{SERVICE_CONTROL_PRESHUTDOWN}})
    EXPECT_EQ(scm.Control(control), static_cast<DWORD>(NO_ERROR)) << control;
  EXPECT_EQ(WaitForSingleObject(service.Child(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the stop was over before the later controls";
  service.WaitForTheEnd();

  EXPECT_EQ(scm.AcceptedWhenRunning(), static_cast<DWORD>(SERVICE_ACCEPT_STOP |
                                                          SERVICE_ACCEPT_SHUTDOWN |
                                                          SERVICE_ACCEPT_PRESHUTDOWN));
  EXPECT_EQ(scm.States(),
            (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_START_PENDING, SERVICE_RUNNING,
                                SERVICE_STOP_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
  EXPECT_EQ(scm.StopProgress(), (Progress{{1, kM}, {2, 5000 + kM}})) << "one stop, one sequence";
  EXPECT_EQ(host::ProcessExitCode, 0u);
  ASSERT_EQ(WaitForSingleObject(service.Child(), 5000), WAIT_OBJECT_0);
  EXPECT_EQ(testing_support::ExitCodeOf(service.Child()), 7u) << "closed, not terminated";
}

// Without the value (absent or 0) pre-shutdown is neither accepted nor acted on: the service
// runs on until a stop.
TEST_F(ServiceEntryTest, PreShutdownWithoutTheValueChangesNothing) {
  struct Case {
    bool value_present;
    Progress progress;
  } cases[] = {{false, {{0, 0}}}, {true, {{1, kM}, {2, 5000 + kM}}}};
  for (const auto& c : cases) {
    ResetGlobals();
    InProcessScm scm;
    platform::ScopedWinApi scope(scm);
    InProcessService service({});
    if (c.value_present) service.Parameters().SetNumber(L"StopOnPreshutdown", 0);
    service.Start();
    ASSERT_TRUE(scm.WaitForState(SERVICE_RUNNING));
    EXPECT_EQ(scm.Control(SERVICE_CONTROL_PRESHUTDOWN),
              static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    // Its report shows whether the pre-shutdown was taken.
    EXPECT_EQ(scm.Control(SERVICE_CONTROL_INTERROGATE), static_cast<DWORD>(NO_ERROR));
    for (int i = 0; i < 400 && scm.States().size() < 4; ++i) Sleep(5);
    EXPECT_EQ(scm.States(),
              (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_START_PENDING, SERVICE_RUNNING,
                                  SERVICE_RUNNING}))
        << "still running after the pre-shutdown";
    EXPECT_EQ(WaitForSingleObject(service.Child(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(scm.Control(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
    service.WaitForTheEnd();

    EXPECT_EQ(scm.AcceptedWhenRunning(), host::kControlsAccepted);
    EXPECT_EQ(scm.States().back(), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(scm.StopProgress(), c.progress);
  }
}

// A control the host does nothing with is answered ERROR_CALL_NOT_IMPLEMENTED, so that the caller
// of ControlService learns it was not handled; the worker still receives every code, in order,
// and the service runs on.
TEST_F(ServiceEntryTest, ControlsTheHostDoesNotActOnAreAnsweredNotImplemented) {
  InProcessScm scm;
  platform::ScopedWinApi scope(scm);
  InProcessService service({});
  service.Start();
  ASSERT_TRUE(scm.WaitForState(SERVICE_RUNNING));
  constexpr DWORD kNotImplemented = ERROR_CALL_NOT_IMPLEMENTED;
  const struct {
    DWORD control;
    DWORD answer;
  } cases[] = {
      {SERVICE_CONTROL_PAUSE, kNotImplemented},
      {SERVICE_CONTROL_CONTINUE, kNotImplemented},
      {SERVICE_CONTROL_PARAMCHANGE, kNotImplemented},
      {SERVICE_CONTROL_NETBINDADD, kNotImplemented},
      {SERVICE_CONTROL_PRESHUTDOWN, kNotImplemented},  // not accepted without the value
      {128, kNotImplemented},  // the user-defined codes, first and last
      {255, kNotImplemented},
      {SERVICE_CONTROL_INTERROGATE, NO_ERROR},
  };
  std::vector<DWORD> sent;
  for (const auto& c : cases) {
    EXPECT_EQ(scm.Control(c.control), c.answer) << "control " << c.control;
    sent.push_back(c.control);
  }
  EXPECT_EQ(WaitForSingleObject(service.Child(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(scm.Control(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
  sent.push_back(SERVICE_CONTROL_STOP);
  service.WaitForTheEnd();

  EXPECT_EQ(scm.Posted(), sent);
  EXPECT_EQ(scm.States(),
            (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_START_PENDING, SERVICE_RUNNING,
                                SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}))
      << "one report for the interrogation, none for the rest";
  EXPECT_EQ(host::ProcessExitCode, 0u);
}

}  // namespace
