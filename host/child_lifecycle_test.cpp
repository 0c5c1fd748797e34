// The worker with a real child, where only the double can produce the failure: a close that
// does not succeed, an exit code that cannot be read, a monitor thread that cannot be made.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <new>
#include <string>
#include <vector>

#include "host/exit_policy.h"
#include "host/globals.h"
#include "host/service_thread.h"
#include "host/stop_progress.h"
#include "config/parameters_key.h"
#include "testing/child_script.h"
#include "testing/scoped_parameters.h"
#include "testing/status_recorder.h"

namespace {

using host::TvexServiceThread;
using testing_support::ProcessExit;

// Remembers the child that the worker starts; refuses what each test asks it to.
class ChildDouble : public testing_support::StatusRecorder {
 public:
  BOOL CreateProcessW(const wchar_t* application, wchar_t* command_line,
                      SECURITY_ATTRIBUTES* process_attributes,
                      SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit, DWORD flags,
                      void* environment, const wchar_t* directory, STARTUPINFOW* startup,
                      PROCESS_INFORMATION* info) override {
    const BOOL started = RealWinApi::CreateProcessW(application, command_line, process_attributes,
                                                    thread_attributes, inherit, flags, environment,
                                                    directory, startup, info);
    if (started) child = info->hProcess;
    return started;
  }

  std::atomic<HANDLE> child{nullptr};
};

class ChildLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::ServiceName = testing_support::UniqueName(L"noSuchService");  // no registry value
    host::ApplicationPath = testing_support::TestChildPath();
    host::ApplicationParams.clear();
    host::CurrentState = 0;
    host::ProcessExitCode = 0;
  }
  void TearDown() override { host::ServiceName = L"vexKeplow"; }

  // Runs a worker whose child ends by itself until the host would end; the double does not
  // end the process, so the worker is stopped afterwards. Returns the code the host ended with,
  // and the reports made until then.
  struct OwnEnd {
    int64_t exit_code;
    std::vector<DWORD> states;
  };
  static OwnEnd RunUntilTheChildEnds(ChildDouble& os) {
    host::ApplicationParams = L"--exit-after 200 --exit-code 3";
    auto worker = platform::TThread::Create<TvexServiceThread>();
    for (int i = 0; i < 1000 && os.exit_code < 0; ++i) Sleep(10);
    OwnEnd result{os.exit_code, os.States()};
    PostThreadMessageW(worker->ThreadID(), host::WM_SERVICE_CONTROL, SERVICE_CONTROL_STOP, 0);
    worker->WaitFor();
    return result;
  }

  static void EndChild(HANDLE child) {
    if (child == nullptr) return;
    TerminateProcess(child, 1);
    WaitForSingleObject(child, 5000);
  }
};

// Every wait on the child times out at once and the termination is refused, so every close
// fails; the limits it waited with are recorded. During the first stop a second one is queued.
class UnclosableChild : public ChildDouble {
 public:
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    if (handle != child) return RealWinApi::WaitForSingleObject(handle, milliseconds);
    std::lock_guard lock(mutex_);
    if (!shutdown_posted_ && milliseconds > 0) {
      shutdown_posted_ = true;
      // On the worker's thread, inside the first close: a shutdown arrives meanwhile.
      RealWinApi::PostThreadMessageW(::GetCurrentThreadId(), host::WM_SERVICE_CONTROL,
                                     SERVICE_CONTROL_SHUTDOWN, 0);
    }
    waits_.push_back(milliseconds);
    return WAIT_TIMEOUT;
  }
  BOOL TerminateProcess(HANDLE handle, UINT code) override {
    if (handle != child) return RealWinApi::TerminateProcess(handle, code);
    ++terminations;
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<DWORD> Waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  std::atomic<int> terminations{0};

 private:
  std::mutex mutex_;
  std::vector<DWORD> waits_;
  bool shutdown_posted_ = false;
};

TEST_F(ChildLifecycleTest, FailedCloseKeepsTheChildForTheNextStopAndTheFinalClose) {
  UnclosableChild os;
  platform::ScopedWinApi scope(os);
  auto worker = platform::TThread::Create<TvexServiceThread>();
  ASSERT_TRUE(os.WaitForState(SERVICE_RUNNING));
  ASSERT_TRUE(PostThreadMessageW(worker->ThreadID(), host::WM_SERVICE_CONTROL,
                                 SERVICE_CONTROL_STOP, 0));
  EXPECT_EQ(worker->WaitFor(), 0u);
  EXPECT_EQ(os.Waits(), (std::vector<DWORD>{0, 5000, 5000, 0, 5000, 5000}));
  EXPECT_EQ(os.terminations, 2);
  worker.reset();  // the final close
  EXPECT_EQ(os.Waits(), (std::vector<DWORD>{0, 5000, 5000, 0, 5000, 5000, 0, 1000, 1000}));
  EXPECT_EQ(os.terminations, 3);
  EXPECT_EQ(os.States(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING,
                                             SERVICE_STOP_PENDING, SERVICE_STOP_PENDING}));
  EXPECT_EQ(testing_support::ExitCodeOf(os.child), static_cast<DWORD>(STILL_ACTIVE));
  EndChild(os.child);
}

// With a stop value, even one at its default, every stop-pending report shows the step under
// way: a check point from 1 up and a hint of the step's wait plus the margin. Without one, the
// single report shows neither, as always.
TEST_F(ChildLifecycleTest, StopValuesShowEachStepOfTheStopInTheReports) {
  using Progress = std::vector<std::pair<DWORD, DWORD>>;
  constexpr DWORD m = host::kStepMargin;
  const std::wstring output = testing_support::UniqueTempPath(L"progress-output");
  const std::wstring stop_event = testing_support::UniqueName(L"progress-stop");
  const std::wstring stubborn = L"--windows 1 --on-close ignore --on-quit ignore --stop-event " +
                                stop_event;
  const std::wstring stop_command = L"\"" + testing_support::TestChildPath() +
                                    L"\" --set-event " + stop_event + L" --exit-after 0";
  struct Case {
    const char* name;
    std::vector<std::pair<const wchar_t*, DWORD>> numbers;
    bool capture_output;
    std::wstring child;
    Progress progress;
    std::wstring stop_command = {};
  } cases[] = {
      {"no stop value", {}, false, L"--windows 1", {{0, 0}}},
      {"a stop value at its default",
       {{L"StopOnPreshutdown", 0}},
       false,
       L"--windows 1",
       {{1, m}, {2, 5000 + m}}},
      {"a window that ignores every request",
       {{L"StopTimeout", 200}},
       false,
       L"--windows 1 --on-close ignore --on-quit ignore",
       {{1, m}, {2, 200 + m}, {3, 200 + m}, {4, m}}},
      {"output drained last",
       {{L"StopTimeout", 200}},
       true,
       L"--windows 1",
       {{1, m}, {2, 200 + m}, {3, 1000 + m}}},
      // The command's step covers its time and the end of its tree; it ends the program, so no
      // other step follows.
      {"a stop command that ends the program",
       {{L"StopTimeout", 5000}},
       false,
       stubborn,
       {{1, m}, {2, 5000 + 1000 + m}},
       stop_command},
  };
  for (const auto& c : cases) {
    testing_support::ScopedParameters parameters(host::ServiceName);
    for (const auto& [name, number] : c.numbers) parameters.SetNumber(name, number);
    if (c.capture_output) parameters.SetText(L"OutputFile", output);
    if (!c.stop_command.empty()) parameters.SetText(L"StopCommand", c.stop_command);
    const std::wstring ready = testing_support::UniqueName(L"ready");
    host::ApplicationParams = c.child + L" --ready " + ready;
    ChildDouble os;
    platform::ScopedWinApi scope(os);
    auto worker = platform::TThread::Create<TvexServiceThread>();
    ASSERT_TRUE(os.WaitForState(SERVICE_RUNNING)) << c.name;
    // Stopped once its window exists: a stop before would find no window to close.
    ASSERT_TRUE(testing_support::WaitForNamedEvent(ready, 10000)) << c.name;
    PostThreadMessageW(worker->ThreadID(), host::WM_SERVICE_CONTROL, SERVICE_CONTROL_STOP, 0);
    EXPECT_EQ(worker->WaitFor(), 0u) << c.name;
    worker.reset();
    Progress progress;
    for (const SERVICE_STATUS& report : os.Reports())
      if (report.dwCurrentState == SERVICE_STOP_PENDING)
        progress.emplace_back(report.dwCheckPoint, report.dwWaitHint);
      else
        EXPECT_EQ(std::make_pair(report.dwCheckPoint, report.dwWaitHint),
                  std::make_pair(DWORD{0}, DWORD{0})) << c.name;
    EXPECT_EQ(progress, c.progress) << c.name;
    EndChild(os.child);
    DeleteFileW(output.c_str());
  }
}

class UnreadableExitCode : public ChildDouble {
 public:
  BOOL GetExitCodeProcess(HANDLE, DWORD*) override {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
};

TEST_F(ChildLifecycleTest, ChildWhoseExitCodeCannotBeReadEndsTheHostWithUnexpected) {
  UnreadableExitCode os;
  platform::ScopedWinApi scope(os);
  EXPECT_EQ(RunUntilTheChildEnds(os).exit_code, host::kUnexpectedFailure);
  EXPECT_EQ(host::ProcessExitCode, host::kUnexpectedFailure);
}

TEST_F(ChildLifecycleTest, ChildEndingByItselfEndsTheHostWithItsCodeAndNoReport) {
  ChildDouble os;
  platform::ScopedWinApi scope(os);
  const OwnEnd end = RunUntilTheChildEnds(os);
  EXPECT_EQ(end.exit_code, 3);
  EXPECT_EQ(end.states, (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING}));
}

// The worker's own thread is made; the monitor's is refused.
class NoMonitorThread : public ChildDouble {
 public:
  HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                      void* parameter, DWORD flags, DWORD* id) override {
    if (threads_made++ == 0)
      return RealWinApi::CreateThread(attributes, stack, start, parameter, flags, id);
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }

 private:
  std::atomic<int> threads_made{0};
};

TEST_F(ChildLifecycleTest, MonitorThatCannotBeCreatedEndsTheHostAndLeavesTheChildRunning) {
  host::ApplicationParams = L"--windows 1";
  NoMonitorThread os;
  platform::ScopedWinApi scope(os);
  auto worker = platform::TThread::Create<TvexServiceThread>();
  worker->WaitFor();
  try {
    std::rethrow_exception(worker->FatalException());
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.code, host::kUnexpectedFailure);
  }
  EXPECT_EQ(os.States(), std::vector<DWORD>{SERVICE_START_PENDING}) << "running never reported";
  ASSERT_NE(os.child.load(), nullptr);
  EXPECT_EQ(testing_support::ExitCodeOf(os.child), static_cast<DWORD>(STILL_ACTIVE));
  EndChild(os.child);
}

// The output reader's thread (the one that reads the pipes overlapped) meets a fault that it
// cannot go on after: its wait fails, or memory runs out while it writes a block.
class ReaderFault : public ChildDouble {
 public:
  enum class Kind { FailedWait, NoMemory };
  explicit ReaderFault(Kind kind) : kind_(kind) {}

  BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read,
                OVERLAPPED* overlapped) override {
    if (overlapped != nullptr) reader_ = ::GetCurrentThreadId();
    return RealWinApi::ReadFile(file, buffer, size, read, overlapped);
  }
  DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                               DWORD milliseconds) override {
    if (kind_ == Kind::FailedWait && OnReader()) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    return RealWinApi::WaitForMultipleObjects(count, handles, wait_all, milliseconds);
  }
  BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written,
                 OVERLAPPED* overlapped) override {
    if (kind_ == Kind::NoMemory && OnReader()) throw std::bad_alloc();
    return RealWinApi::WriteFile(file, data, size, written, overlapped);
  }

 private:
  bool OnReader() const { return reader_ == ::GetCurrentThreadId(); }
  const Kind kind_;
  std::atomic<DWORD> reader_{0};
};

TEST_F(ChildLifecycleTest, OutputReaderThatCannotGoOnEndsTheHostWithItsError) {
  const struct {
    ReaderFault::Kind kind;
    int64_t exit_code;
  } cases[] = {
      {ReaderFault::Kind::FailedWait, ERROR_INVALID_HANDLE},
      {ReaderFault::Kind::NoMemory, host::kUnexpectedFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    host::ServiceName = testing_support::UniqueName(L"readerFault");
    const std::wstring key = config::ParametersKeyPath(host::ServiceName);
    const std::wstring file = testing_support::UniqueTempPath(L"reader-fault");
    ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"OutputFile", REG_SZ,
                                file.c_str(), static_cast<DWORD>((file.size() + 1) * 2)),
              ERROR_SUCCESS);
    host::ApplicationParams = L"--print 3 --windows 1";
    ReaderFault os(c.kind);
    {
      platform::ScopedWinApi scope(os);
      auto worker = platform::TThread::Create<TvexServiceThread>();
      for (int i = 0; i < 1000 && os.exit_code < 0; ++i) Sleep(10);
      EXPECT_EQ(os.exit_code, c.exit_code) << "the program's output is no longer read";
      PostThreadMessageW(worker->ThreadID(), host::WM_SERVICE_CONTROL, SERVICE_CONTROL_STOP, 0);
      worker->WaitFor();
      EndChild(os.child);
    }
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE,
                     (L"SYSTEM\\CurrentControlSet\\Services\\" + host::ServiceName).c_str());
    ::DeleteFileW(file.c_str());
  }
}

}  // namespace
