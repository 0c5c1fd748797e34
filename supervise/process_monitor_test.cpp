#include "supervise/process_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <utility>

#include "platform/os_error.h"
#include "supervise/test_child.h"
#include "testing/os_double.h"

namespace {

using platform::TThread;
using supervise::TProcessMonitor;
using supervise_test::Stopwatch;
using supervise_test::TestChild;
using supervise_test::WaitUntil;

// Real Windows, with switches for what a real process cannot be made to do on demand, and
// counters for what the monitor's thread does.
class MonitorOs : public testing_support::OsDouble {
 public:
  DWORD create_event_error = 0;         // nonzero: CreateEventW fails with this code
  bool refuse_thread = false;           // CreateThread fails
  bool start_suspended = false;         // the thread begins only once a stop is asked for
  bool stop_before_first_wait = false;  // the event is set just before the first wait
  bool fail_process_wait = false;       // the wait on event and process fails (until the stop)
  bool fail_event_wait = false;         // the wait on the event alone fails too

  std::atomic<HANDLE> event{nullptr};
  std::atomic<bool> event_closed{false};
  std::atomic<int> threads_created{0};
  std::atomic<int> process_waits{0};
  std::atomic<int> event_waits{0};

  HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manual_reset, BOOL initial_state,
                      const wchar_t* name) override {
    if (create_event_error != 0) {
      ::SetLastError(create_event_error);
      return nullptr;
    }
    event = OsDouble::CreateEventW(attributes, manual_reset, initial_state, name);
    return event;
  }
  BOOL CloseHandle(HANDLE handle) override {
    if (handle == event) event_closed = true;
    return OsDouble::CloseHandle(handle);
  }
  HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stack_size,
                      LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                      DWORD* thread_id) override {
    if (refuse_thread) {
      ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    ++threads_created;
    if (start_suspended) flags |= CREATE_SUSPENDED;
    HANDLE thread =
        OsDouble::CreateThread(attributes, stack_size, start, parameter, flags, thread_id);
    if (start_suspended) suspended_thread_ = thread;
    return thread;
  }
  BOOL SetEvent(HANDLE handle) override {
    const BOOL result = OsDouble::SetEvent(handle);
    // The stop has been asked for (Terminated is set before the hook runs): let the thread
    // begin now, so that it starts after the request.
    if (HANDLE thread = suspended_thread_.exchange(nullptr)) ::ResumeThread(thread);
    return result;
  }
  DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                               DWORD milliseconds) override {
    ++process_waits;
    if (stop_before_first_wait && process_waits == 1) ::SetEvent(event);
    // Fails only until the stop: a monitor that turned round the failing wait would then
    // fail its test instead of hanging it.
    if (fail_process_wait &&
        (fail_event_wait || ::WaitForSingleObject(event, 0) != WAIT_OBJECT_0)) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    return OsDouble::WaitForMultipleObjects(count, handles, wait_all, milliseconds);
  }
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    if (handle == event) {
      ++event_waits;
      if (fail_event_wait) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
      }
    }
    return OsDouble::WaitForSingleObject(handle, milliseconds);
  }

 private:
  std::atomic<HANDLE> suspended_thread_{nullptr};
};

// What the monitor reported.
struct Reports {
  std::atomic<int> calls{0};
  std::atomic<DWORD> thread_id{0};
  std::atomic<TProcessMonitor*> sender{nullptr};
  std::atomic<bool> process_had_ended{false};
};

// A handler that records its call and, as the contract asks, stops the monitor (unless told
// to break the contract).
TProcessMonitor::TTerminateEvent RecordingHandler(Reports& reports, HANDLE process,
                                                  bool stop_monitor = true) {
  return [&reports, process, stop_monitor](TProcessMonitor& Sender) {
    reports.thread_id = ::GetCurrentThreadId();
    reports.sender = &Sender;
    reports.process_had_ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ++reports.calls;
    if (stop_monitor) Sender.Terminate();
  };
}

bool ThreadEndsWithin(const TThread& thread, DWORD milliseconds) {
  HANDLE handle = ::OpenThread(SYNCHRONIZE, FALSE, thread.ThreadID());
  if (handle == nullptr) return true;  // no such thread any more
  const bool ended = ::WaitForSingleObject(handle, milliseconds) == WAIT_OBJECT_0;
  ::CloseHandle(handle);
  return ended;
}

// The handle that the monitor watched is still open and answers for a running process.
void ExpectHandleStillUsable(const TestChild& child) {
  DWORD code = 0;
  EXPECT_TRUE(::GetExitCodeProcess(child.Handle(), &code)) << "handle closed";
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_TRUE(child.Running());
}

// --- Reporting the end ------------------------------------------------------------------

struct EndCase {
  const char* name;
  const wchar_t* options;
  bool ended_before_start;
};

void PrintTo(const EndCase& param, std::ostream* out) { *out << param.name; }

class ProcessMonitorReports : public testing::TestWithParam<EndCase> {};

TEST_P(ProcessMonitorReports, TheEndOnceOnItsOwnThreadWithItselfAsSender) {
  TestChild child(GetParam().options, TestChild::Await::Nothing);
  if (GetParam().ended_before_start) {
    ASSERT_TRUE(child.EndsWithin(5000));
  }
  Reports reports;
  auto monitor =
      TThread::Create<TProcessMonitor>(child.Handle(), RecordingHandler(reports, child.Handle()));

  ASSERT_TRUE(WaitUntil([&] { return reports.calls > 0; })) << "the end was never reported";
  EXPECT_EQ(monitor->WaitFor(), 0u);  // the handler's stop ends the thread by itself
  EXPECT_EQ(reports.calls, 1);
  EXPECT_EQ(reports.thread_id, monitor->ThreadID());
  EXPECT_EQ(reports.sender, monitor.get());
  EXPECT_TRUE(reports.process_had_ended);
  EXPECT_FALSE(monitor->FatalException());
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessMonitorReports,
                         testing::Values(EndCase{"AlreadyEnded", L"--exit-after 0", true},
                                         EndCase{"EndsWhileWatched", L"--exit-after 300", false}),
                         [](const auto& info) { return info.param.name; });

// --- Stopping it -------------------------------------------------------------------------

// A running child under a monitor whose thread is already in its wait.
class ProcessMonitorStop : public testing::Test {
 protected:
  void StartWatching() {
    monitor_ = TThread::Create<TProcessMonitor>(child_.Handle(),
                                                RecordingHandler(reports_, child_.Handle()));
    ASSERT_TRUE(WaitUntil([&] { return os_.process_waits > 0; }));
  }

  MonitorOs os_;
  platform::ScopedWinApi scope_{os_};
  TestChild child_{L""};
  Reports reports_;
  std::unique_ptr<TProcessMonitor> monitor_;
};

TEST_F(ProcessMonitorStop, DestroyWhileWaitingReturnsPromptlyAndLeavesTheHandleOpen) {
  StartWatching();
  Stopwatch stopwatch;
  monitor_.reset();
  EXPECT_LT(stopwatch.Elapsed(), 2000u);
  EXPECT_EQ(reports_.calls, 0);
  EXPECT_TRUE(os_.event_closed);
  ExpectHandleStillUsable(child_);
}

TEST_F(ProcessMonitorStop, TerminateTwiceEndsTheThreadAndDestroyAfterwardsIsHarmless) {
  StartWatching();
  monitor_->Terminate();
  monitor_->Terminate();
  EXPECT_EQ(monitor_->WaitFor(), 0u);
  monitor_.reset();
  EXPECT_EQ(reports_.calls, 0);
  EXPECT_TRUE(os_.event_closed);
  ExpectHandleStillUsable(child_);
}

TEST(ProcessMonitor, DestroyedBeforeItsThreadBeginsSkipsTheBody) {
  MonitorOs os;
  os.start_suspended = true;
  platform::ScopedWinApi scope(os);
  TestChild child(L"--exit-after 0", TestChild::Await::Nothing);
  ASSERT_TRUE(child.EndsWithin(5000));  // a body that ran would report this at once
  Reports reports;
  auto monitor =
      TThread::Create<TProcessMonitor>(child.Handle(), RecordingHandler(reports, child.Handle()));
  monitor.reset();
  EXPECT_EQ(os.process_waits, 0);
  EXPECT_EQ(reports.calls, 0);
}

TEST(ProcessMonitor, AStopAlreadyAskedForWinsOverAnEndedProcess) {
  MonitorOs os;
  os.stop_before_first_wait = true;
  platform::ScopedWinApi scope(os);
  TestChild child(L"--exit-after 0", TestChild::Await::Nothing);
  ASSERT_TRUE(child.EndsWithin(5000));
  Reports reports;
  auto monitor =
      TThread::Create<TProcessMonitor>(child.Handle(), RecordingHandler(reports, child.Handle()));
  EXPECT_TRUE(ThreadEndsWithin(*monitor, 5000));
  EXPECT_EQ(reports.calls, 0);
}

// --- Never spinning ----------------------------------------------------------------------

// After one of these, the only thing left to wait for is the stop: the monitor must sit in
// that wait instead of turning round a wait that answers at once, and still stop on request.
struct IdleCase {
  const char* name;
  const wchar_t* options;
  TestChild::Await await;
  bool with_handler;
  bool handler_stops;
  bool fail_process_wait;
};

void PrintTo(const IdleCase& param, std::ostream* out) { *out << param.name; }

class ProcessMonitorIdles : public testing::TestWithParam<IdleCase> {};

TEST_P(ProcessMonitorIdles, InOneWaitUntilStopped) {
  const IdleCase& param = GetParam();
  MonitorOs os;
  os.fail_process_wait = param.fail_process_wait;
  platform::ScopedWinApi scope(os);
  TestChild child(param.options, param.await);
  Reports reports;
  auto monitor = TThread::Create<TProcessMonitor>(
      child.Handle(), param.with_handler
                          ? RecordingHandler(reports, child.Handle(), param.handler_stops)
                          : TProcessMonitor::TTerminateEvent{});

  ASSERT_TRUE(WaitUntil([&] { return os.event_waits > 0; }));
  EXPECT_FALSE(ThreadEndsWithin(*monitor, 300)) << "left before it was stopped";
  EXPECT_EQ(os.process_waits, 1);
  EXPECT_EQ(os.event_waits, 1);
  EXPECT_EQ(reports.calls, param.with_handler ? 1 : 0);

  Stopwatch stopwatch;
  monitor.reset();
  EXPECT_LT(stopwatch.Elapsed(), 2000u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessMonitorIdles,
                         testing::Values(IdleCase{"WithoutHandler", L"--exit-after 0",
                                                  TestChild::Await::Nothing, false, false, false},
                                         IdleCase{"HandlerThatDoesNotStopIt", L"--exit-after 0",
                                                  TestChild::Await::Nothing, true, false, false},
                                         IdleCase{"WaitFails", L"", TestChild::Await::Ready, false,
                                                  false, true}),
                         [](const auto& info) { return info.param.name; });

TEST(ProcessMonitor, WhenEveryWaitFailsTheThreadEndsByItself) {
  MonitorOs os;
  os.fail_process_wait = true;
  os.fail_event_wait = true;
  platform::ScopedWinApi scope(os);
  TestChild child(L"");
  Reports reports;
  auto monitor =
      TThread::Create<TProcessMonitor>(child.Handle(), RecordingHandler(reports, child.Handle()));
  EXPECT_TRUE(ThreadEndsWithin(*monitor, 5000));
  EXPECT_EQ(os.process_waits, 1);
  EXPECT_EQ(reports.calls, 0);
  monitor.reset();
  ExpectHandleStillUsable(child);
}

// --- Construction failures ---------------------------------------------------------------

TEST(ProcessMonitor, EventRefusedThrowsTheSystemCodeAndStartsNoThread) {
  MonitorOs os;
  os.create_event_error = ERROR_NO_SYSTEM_RESOURCES;
  platform::ScopedWinApi scope(os);
  Reports reports;
  try {
    TThread::Create<TProcessMonitor>(::GetCurrentProcess(), RecordingHandler(reports, nullptr));
    ADD_FAILURE() << "no error";
  } catch (const platform::EOSError& error) {
    EXPECT_EQ(error.ErrorCode, static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
  }
  EXPECT_EQ(os.threads_created, 0);
}

TEST(ProcessMonitor, ThreadRefusedThrowsWithoutCodeAndClosesTheEvent) {
  MonitorOs os;
  os.refuse_thread = true;
  platform::ScopedWinApi scope(os);
  Reports reports;
  try {
    TThread::Create<TProcessMonitor>(::GetCurrentProcess(), RecordingHandler(reports, nullptr));
    ADD_FAILURE() << "no error";
  } catch (const platform::EOSError&) {
    ADD_FAILURE() << "a refused thread carries no Windows error code";
  } catch (const platform::EThreadCreation&) {
  }
  ASSERT_NE(os.event.load(), nullptr);
  EXPECT_TRUE(os.event_closed);
}

}  // namespace
