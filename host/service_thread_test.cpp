// The worker's machinery with real threads and message queues: what it reports, which
// controls it takes in which pass, and how its failures end the host. Starting and stopping
// a real child is left out here (the worker below starts nothing).
#include "host/service_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <vector>

#include "host/exit_policy.h"
#include "host/globals.h"
#include "platform/os_error.h"
#include "testing/status_recorder.h"

namespace {

using host::TvexServiceThread;
using host::WM_SERVICE_CONTROL;
using testing_support::ProcessExit;
using testing_support::StatusRecorder;

// Raised on the worker's thread by the window procedure and polled on the test's thread, hence
// atomic. It is shared by the whole file, so a test that uses it sets it back to 0 first.
std::atomic<int> window_controls{0};

// Runs on the worker's thread, and only when the worker's loop dispatches a message that was
// addressed to the window. A control the loop takes for itself never gets here.
LRESULT CALLBACK CountingWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SERVICE_CONTROL) ++window_controls;
  return DefWindowProcW(window, message, wparam, lparam);
}

struct WorkerScript {
  HANDLE hold_start = nullptr;  // StartApplication waits for this event when given
  bool start_fails = false;     // StartApplication throws EOSError(ERROR_FILE_NOT_FOUND)
  bool stop_fails = false;      // StopApplication throws a plain error after its report
  bool make_window = false;     // StartApplication creates a window on the worker thread
};

// A worker whose StartApplication starts no child; StopApplication is the real one (with no
// child held it only reports stop pending) and is counted.
class TTestWorker : public TvexServiceThread {
 public:
  TTestWorker(CreateKey key, WorkerScript script) : TvexServiceThread(key), script_(script) {}
  // The thread calls the overrides below and reads script_, so it has to be over while this class
  // is still whole. The base destructor waits too, but by then these members are gone.
  ~TTestWorker() override { StopAndWait(); }

  std::atomic<int> stops{0};
  std::atomic<HWND> window{nullptr};

 protected:
  void StartApplication() override {
    if (script_.make_window) {
      WNDCLASSW window_class = {};
      window_class.lpfnWndProc = CountingWindowProc;
      window_class.lpszClassName = L"vexKeplowWorkerTest";
      RegisterClassW(&window_class);
      // Being made on this thread, the window shares the worker's message queue, yet its messages
      // carry its handle, whereas thread messages carry none. HWND_MESSAGE keeps it off the screen
      // and away from broadcasts.
      window = CreateWindowW(window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                             nullptr, nullptr, nullptr);
    }
    // The hold comes before the failure, so a test can queue controls first and then see what a
    // failed start does with them.
    if (script_.hold_start) WaitForSingleObject(script_.hold_start, INFINITE);
    if (script_.start_fails) throw platform::EOSError(ERROR_FILE_NOT_FOUND);
  }
  void StopApplication() override {
    // Counted before anything can throw, so a stop that fails is counted as well.
    ++stops;
    // The real stop runs before the scripted error, so its stop pending report is already recorded
    // when the worker fails.
    TvexServiceThread::StopApplication();
    if (script_.stop_fails) throw std::runtime_error("stop failed");
  }

 private:
  WorkerScript script_;
};

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This state belongs to the whole process, so without the reset a test would begin with what
    // the one before it left.
    host::CurrentState = 0;
    // Manual reset and not yet signaled: once set it stays set, so Release() works whether or not
    // the worker has reached its wait.
    hold_start_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override { CloseHandle(hold_start_); }

  std::unique_ptr<TTestWorker> Start(WorkerScript script = {}) {
    return platform::TThread::Create<TTestWorker>(script);
  }
  // Starts a worker held inside StartApplication, so that controls can be queued first.
  std::unique_ptr<TTestWorker> StartHeld(WorkerScript script = {}) {
    script.hold_start = hold_start_;
    auto worker = Start(script);
    // The queue exists once start pending is reported.
    EXPECT_TRUE(os_.WaitForState(SERVICE_START_PENDING));
    return worker;
  }
  void Release() { SetEvent(hold_start_); }
  static void Post(const TTestWorker& worker, DWORD control) {
    // Posting fails while the thread has no message queue, so callers first wait for a reported
    // state. A failed assertion leaves only this helper, and the test itself goes on.
    ASSERT_TRUE(PostThreadMessageW(worker.ThreadID(), WM_SERVICE_CONTROL, control, 0));
  }
  // The exit code the worker ended the host with, or none when its body returned.
  static std::optional<UINT> HostExit(const TTestWorker& worker) {
    // Ask only after WaitFor(), when the thread's outcome is settled.
    if (!worker.FatalException()) return std::nullopt;
    try {
      std::rethrow_exception(worker.FatalException());
    } catch (const ProcessExit& exit) {
      // The end of the host arrives as an exception with its exit code, so the test process lives
      // on to check it.
      return exit.code;
    } catch (...) {
      ADD_FAILURE() << "an error escaped the worker without ending the host";
      return std::nullopt;
    }
  }

  StatusRecorder os_;
  platform::ScopedWinApi scope_{os_};
  HANDLE hold_start_ = nullptr;
};

using States = std::vector<DWORD>;

TEST_F(WorkerTest, StopAndShutdownStopTheWorkerWithExitCodeZero) {
  for (DWORD control : {DWORD{SERVICE_CONTROL_STOP}, DWORD{SERVICE_CONTROL_SHUTDOWN}}) {
    // Each round has its own recorder, because the states of the first would otherwise precede
    // those of the second. The worker is declared last and so is gone before the recorder it
    // reports to.
    StatusRecorder os;
    platform::ScopedWinApi scope(os);
    auto worker = Start();
    ASSERT_TRUE(os.WaitForState(SERVICE_RUNNING));
    Post(*worker, control);
    EXPECT_EQ(worker->WaitFor(), 0u);
    EXPECT_FALSE(HostExit(*worker));
    EXPECT_TRUE(worker->Terminated());
    EXPECT_EQ(worker->stops, 1);
    EXPECT_EQ(os.States(), (States{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING}));
  }
}

TEST_F(WorkerTest, EveryReportCarriesTheFixedFields) {
  auto worker = Start();
  ASSERT_TRUE(os_.WaitForState(SERVICE_RUNNING));
  Post(*worker, SERVICE_CONTROL_INTERROGATE);
  Post(*worker, SERVICE_CONTROL_STOP);
  worker->WaitFor();
  const auto reports = os_.Reports();
  // Start pending, running, the interrogate's repeat of running, and stop pending.
  ASSERT_EQ(reports.size(), 4u);
  for (const SERVICE_STATUS& report : reports) {
    EXPECT_EQ(report.dwServiceType, 0x110u);
    EXPECT_EQ(report.dwControlsAccepted, 5u);
    EXPECT_EQ(report.dwWin32ExitCode, 0u);
    EXPECT_EQ(report.dwServiceSpecificExitCode, 0u);
    EXPECT_EQ(report.dwCheckPoint, 0u);
    EXPECT_EQ(report.dwWaitHint, 0u);
  }
}

TEST_F(WorkerTest, InterrogateRepeatsTheLastStateInBothPasses) {
  // Queued while starting: the first interrogate is taken while running, the second after
  // the stop, in the draining pass.
  auto worker = StartHeld();
  Post(*worker, SERVICE_CONTROL_INTERROGATE);
  Post(*worker, SERVICE_CONTROL_STOP);
  Post(*worker, SERVICE_CONTROL_INTERROGATE);
  Release();
  worker->WaitFor();
  EXPECT_EQ(os_.States(), (States{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_RUNNING,
                                  SERVICE_STOP_PENDING, SERVICE_STOP_PENDING}));
}

TEST_F(WorkerTest, OtherControlsAreIgnored) {
  auto worker = Start();
  ASSERT_TRUE(os_.WaitForState(SERVICE_RUNNING));
  for (DWORD control : {DWORD{SERVICE_CONTROL_PAUSE}, DWORD{SERVICE_CONTROL_CONTINUE},
                        DWORD{SERVICE_CONTROL_PARAMCHANGE}, DWORD{128}, DWORD{0}})
    Post(*worker, control);
  Post(*worker, SERVICE_CONTROL_INTERROGATE);
  // The interrogate goes last, so its report shows that the others were taken.
  for (int i = 0; i < 400 && os_.States().size() < 3; ++i) Sleep(5);
  // A report from one of the five ignored controls would stand before the interrogate's and make
  // this list longer.
  EXPECT_EQ(os_.States(), (States{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_RUNNING}));
  EXPECT_FALSE(worker->Terminated());
  EXPECT_EQ(worker->stops, 0);
  Post(*worker, SERVICE_CONTROL_STOP);
  worker->WaitFor();
}

TEST_F(WorkerTest, ControlCodeIsReadFromTheLow32BitsOfWParam) {
  auto worker = Start();
  ASSERT_TRUE(os_.WaitForState(SERVICE_RUNNING));
  // The value is 0x100000001, whose low half is SERVICE_CONTROL_STOP (1). It is posted directly
  // because Post() takes a DWORD and would cut off the high half. The shift needs a 64-bit WPARAM.
  const WPARAM stop_with_high_bits = (WPARAM{1} << 32) | SERVICE_CONTROL_STOP;
  ASSERT_TRUE(PostThreadMessageW(worker->ThreadID(), WM_SERVICE_CONTROL, stop_with_high_bits, 0));
  EXPECT_EQ(worker->WaitFor(), 0u);
  EXPECT_EQ(worker->stops, 1);
}

TEST_F(WorkerTest, ControlMessageSentToAWindowIsDispatchedNotTaken) {
  window_controls = 0;
  auto worker = Start({.make_window = true});
  ASSERT_TRUE(os_.WaitForState(SERVICE_RUNNING));
  // Same message number and control code as a real stop; only the window handle differs.
  ASSERT_TRUE(PostMessageW(worker->window, WM_SERVICE_CONTROL, SERVICE_CONTROL_STOP, 0));
  for (int i = 0; i < 400 && window_controls == 0; ++i) Sleep(5);
  EXPECT_EQ(window_controls, 1);
  EXPECT_FALSE(worker->Terminated());
  Post(*worker, SERVICE_CONTROL_STOP);
  worker->WaitFor();
  EXPECT_EQ(worker->stops, 1);
}

TEST_F(WorkerTest, SecondStopQueuedBehindTheFirstIsTakenInTheDrainingPass) {
  auto worker = StartHeld();
  Post(*worker, SERVICE_CONTROL_STOP);
  Post(*worker, SERVICE_CONTROL_SHUTDOWN);
  Release();
  EXPECT_EQ(worker->WaitFor(), 0u);
  // The first stop ends the waiting pass and leaves the shutdown queued. The draining pass takes
  // it and runs StopApplication again, hence two stops and two stop pending reports.
  EXPECT_EQ(worker->stops, 2);
  EXPECT_EQ(os_.States(), (States{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING,
                                  SERVICE_STOP_PENDING}));
}

TEST_F(WorkerTest, StopPostedWhileStartingIsTakenAfterRunning) {
  auto worker = StartHeld();
  Post(*worker, SERVICE_CONTROL_STOP);
  Release();
  worker->WaitFor();
  EXPECT_EQ(os_.States(), (States{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING}));
}

TEST_F(WorkerTest, QuitEndsTheWaitingPassWithoutAStop) {
  auto worker = StartHeld();
  // Posted this way, WM_QUIT keeps its place in the queue, whereas PostQuitMessage would let the
  // messages posted behind it go first.
  ASSERT_TRUE(PostThreadMessageW(worker->ThreadID(), WM_QUIT, 0, 0));
  Post(*worker, SERVICE_CONTROL_INTERROGATE);  // behind the quit: drained
  Release();
  EXPECT_EQ(worker->WaitFor(), 0u);
  EXPECT_FALSE(HostExit(*worker));
  EXPECT_FALSE(worker->Terminated());
  EXPECT_EQ(worker->stops, 0);
  EXPECT_EQ(os_.States(), (States{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_RUNNING}));
}

TEST_F(WorkerTest, FailedStartEndsTheHostWithItsCodeBeforeRunning) {
  auto worker = StartHeld({.start_fails = true});
  Post(*worker, SERVICE_CONTROL_INTERROGATE);  // not drained: the start failed
  Release();
  worker->WaitFor();
  // The code inside the EOSError becomes the host's exit code unchanged.
  EXPECT_EQ(HostExit(*worker), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(os_.States(), (States{SERVICE_START_PENDING}));
}

TEST_F(WorkerTest, FailureWhileRunningDrainsTheQueueThenEndsTheHost) {
  auto worker = StartHeld({.stop_fails = true});
  Post(*worker, SERVICE_CONTROL_STOP);
  Post(*worker, SERVICE_CONTROL_INTERROGATE);
  Release();
  worker->WaitFor();
  // A plain runtime_error carries no system code, so the host ends with the general one.
  EXPECT_EQ(HostExit(*worker), host::kUnexpectedFailure);
  // The last stop pending answers the interrogate queued behind the stop, which shows that the
  // queue is still drained after the failure.
  EXPECT_EQ(os_.States(), (States{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING,
                                  SERVICE_STOP_PENDING}));
}

class BrokenQueue : public StatusRecorder {
 public:
  // GetMessageW answers -1 on an error, which a loop testing only for nonzero would take for a
  // message. The last error is set as the system would set it, for the worker to pick up.
  BOOL GetMessageW(MSG*, HWND, UINT, UINT) override {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
};

TEST_F(WorkerTest, UnreadableQueueEndsTheHostWithTheSystemError) {
  BrokenQueue os;
  platform::ScopedWinApi scope(os);
  auto worker = Start();
  worker->WaitFor();
  EXPECT_EQ(HostExit(*worker), static_cast<UINT>(ERROR_INVALID_HANDLE));
  // Running is still reported, since the queue is first read after the start has succeeded. No
  // stop pending follows, because no stop was taken.
  EXPECT_EQ(os.States(), (States{SERVICE_START_PENDING, SERVICE_RUNNING}));
}

}  // namespace
