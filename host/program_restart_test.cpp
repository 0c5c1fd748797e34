// The worker's recycles and restarts (ProgramRestart) with a real program, where the double
// shows what Wine cannot: the events, the order of the reports and the program's close, a stop
// that arrives at a chosen step, and the way the worker's quit is put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "events/messages.h"
#include "host/globals.h"
#include "host/service_thread.h"
#include "testing/child_script.h"
#include "testing/event_recorder.h"
#include "testing/scoped_parameters.h"

namespace {

using host::TvexServiceThread;
using testing_support::EventRecorder;

// What the worker did, in order: its stop-pending reports and the close requests to the
// program's windows. On request, a stop control arrives while dbghelp.dll is being loaded for a
// dump or while the worker waits for the program to end.
class RecycleOs : public EventRecorder {
 public:
  enum class StopAt { Never, Dump, ProgramWait };
  StopAt stop_at = StopAt::Never;
  std::wstring program_mark;  // a part of the program's command line, not of any other's

  BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status) override {
    if (status->dwCurrentState == SERVICE_STOP_PENDING) Note(L"stop pending");
    return EventRecorder::SetServiceStatus(handle, status);
  }
  BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message == WM_CLOSE) Note(L"close");
    return EventRecorder::PostMessageW(window, message, wparam, lparam);
  }
  BOOL CreateProcessW(const wchar_t* application, wchar_t* command_line,
                      SECURITY_ATTRIBUTES* process_attributes,
                      SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit, DWORD flags,
                      void* environment, const wchar_t* directory, STARTUPINFOW* startup,
                      PROCESS_INFORMATION* info) override {
    const bool program = command_line != nullptr && !program_mark.empty() &&
                         std::wstring(command_line).find(program_mark) != std::wstring::npos;
    const BOOL started = EventRecorder::CreateProcessW(
        application, command_line, process_attributes, thread_attributes, inherit, flags,
        environment, directory, startup, info);
    if (started && program) {
      std::lock_guard lock(mutex_);
      if (program_ == nullptr) program_ = info->hProcess;
      ++program_starts_;
    }
    return started;
  }
  // dbghelp.dll is refused: the dump fails at once (Wine's takes seconds), which is not the
  // point here.
  HMODULE LoadLibraryExW(const wchar_t*, DWORD) override {
    if (stop_at == StopAt::Dump) StopOnce();
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    bool program;
    {
      std::lock_guard lock(mutex_);
      program = handle == program_;
    }
    if (program && milliseconds > 0 && stop_at == StopAt::ProgramWait) StopOnce();
    return EventRecorder::WaitForSingleObject(handle, milliseconds);
  }

  std::vector<std::wstring> Timeline() const {
    std::lock_guard lock(mutex_);
    return timeline_;
  }
  int ProgramStarts() const {
    std::lock_guard lock(mutex_);
    return program_starts_;
  }
  bool Wrote(DWORD id) const {
    for (const auto& event : Events())
      if (event.id == id) return true;
    return false;
  }
  // Waits until the event is written; false after the limit.
  bool AwaitEvent(DWORD id, DWORD milliseconds = 20000) const {
    for (DWORD waited = 0; waited < milliseconds; waited += 20) {
      if (Wrote(id)) return true;
      Sleep(20);
    }
    return false;
  }

 private:
  void Note(const wchar_t* what) {
    std::lock_guard lock(mutex_);
    timeline_.emplace_back(what);
  }
  // On the worker's thread, in the middle of the step: the control waits in its queue.
  void StopOnce() {
    if (stop_posted_.exchange(true)) return;
    RealWinApi::PostThreadMessageW(::GetCurrentThreadId(), host::WM_SERVICE_CONTROL,
                                   SERVICE_CONTROL_STOP, 0);
  }

  mutable std::mutex mutex_;
  std::vector<std::wstring> timeline_;
  HANDLE program_ = nullptr;
  int program_starts_ = 0;
  std::atomic<bool> stop_posted_{false};
};

class ProgramRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::ServiceName = service_;
    host::ApplicationPath = testing_support::TestChildPath();
    host::CurrentState = 0;
    host::ProcessExitCode = 0;
    // The program leaves a mark per run, which also tells its command line from the others'.
    host::ApplicationParams = L"--mark \"" + marks_ + L"\" ";
    parameters_.SetNumber(L"ProgramRestart", 1);
    parameters_.SetNumber(L"ProgramRestartDelay", 0);
    parameters_.SetNumber(L"EventLog", 1);
    parameters_.SetNumber(L"StopTimeout", 200);
  }
  void TearDown() override {
    host::ServiceName = L"vexKeplow";
    DeleteFileW(marks_.c_str());
  }
  // A health check that fails at once: the program is recycled about a second after its start.
  void FailEveryHealthCheck() {
    parameters_.SetText(L"HealthCommand", L"\"" + testing_support::TestChildPath() +
                                              L"\" --exit-after 0 --exit-code 5");
    parameters_.SetNumber(L"HealthIntervalSeconds", 1);
    parameters_.SetNumber(L"HealthFailures", 1);
  }

  std::wstring service_ = testing_support::UniqueName(L"restarts");
  std::wstring marks_ = testing_support::UniqueTempPath(L"restart-marks");
  testing_support::ScopedParameters parameters_{service_};
};

// A recycle ends the program as a stop does: its stop command first, and the event that says
// how it ended (which step closed it, or that it was ended by force), before the restart.
TEST_F(ProgramRestartTest, ARecycleEndsTheProgramAsAStopDoesBeforeTheRestart) {
  const std::wstring stop_event = testing_support::UniqueName(L"recycle-stop");
  struct Case {
    const char* name;
    std::wstring program;
    std::wstring stop_command;
    DWORD stop_timeout;
    DWORD event;  // written before the restart's
  } cases[] = {
      {"its stop command ends it",
       L"--windows 1 --on-close ignore --on-quit ignore --stop-event " + stop_event,
       L"\"" + testing_support::TestChildPath() + L"\" --set-event " + stop_event +
           L" --exit-after 0",
       10000, EVENT_STOP_STEP_CLOSED},
      {"it ignores every request", L"--windows 1 --on-close ignore --on-quit ignore", L"", 200,
       EVENT_STOP_FORCED},
  };
  FailEveryHealthCheck();
  const std::wstring params = host::ApplicationParams;
  for (const Case& c : cases) {
    if (c.stop_command.empty()) parameters_.Remove(L"StopCommand");
    else parameters_.SetText(L"StopCommand", c.stop_command);
    host::ApplicationParams = params + c.program;
    parameters_.SetNumber(L"StopTimeout", c.stop_timeout);
    RecycleOs os;
    platform::ScopedWinApi scope(os);
    auto worker = platform::TThread::Create<TvexServiceThread>();
    EXPECT_TRUE(os.AwaitEvent(EVENT_PROGRAM_RESTARTING)) << c.name;
    PostThreadMessageW(worker->ThreadID(), host::WM_SERVICE_CONTROL, SERVICE_CONTROL_STOP, 0);
    EXPECT_EQ(worker->WaitFor(), 0u) << c.name;
    worker.reset();
    std::vector<DWORD> before_restart;
    for (const auto& event : os.Events()) {
      if (event.id == EVENT_PROGRAM_RESTARTING) break;
      before_restart.push_back(event.id);
    }
    EXPECT_NE(std::find(before_restart.begin(), before_restart.end(), c.event),
              before_restart.end())
        << c.name << ": " << testing::PrintToString(before_restart);
  }
}

// A stop that arrives while the worker is busy with a recycle is taken between the recycle's
// steps: the service stops with its reports and exit code 0, the program is not started again
// and no restart is announced. One that arrives during the dump is reported before the program
// is asked to close. Without ProgramRestart too: a recycle then ends the host with its code, for
// the SCM's recovery to start the service again, which must not follow an administrator's stop.
TEST_F(ProgramRestartTest, AStopDuringARecycleStopsTheServiceInPlaceOfTheRestart) {
  const std::wstring dumps = testing_support::UniqueTempPath(L"recycle-dumps");
  ASSERT_TRUE(CreateDirectoryW(dumps.c_str(), nullptr));
  struct Case {
    const char* name;
    RecycleOs::StopAt stop_at;
  } cases[] = {
      {"during the dump", RecycleOs::StopAt::Dump},
      {"while the program is being ended", RecycleOs::StopAt::ProgramWait},
  };
  FailEveryHealthCheck();
  parameters_.SetText(L"DumpFolder", dumps);
  host::ApplicationParams += L"--windows 1";
  for (const bool restart : {true, false}) {
    if (!restart) {
      parameters_.Remove(L"ProgramRestart");
      parameters_.Remove(L"ProgramRestartDelay");  // refused without ProgramRestart
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (restart ? ", with ProgramRestart" : ", without"));
      RecycleOs os;
      os.stop_at = c.stop_at;
      os.program_mark = marks_;
      platform::ScopedWinApi scope(os);
      auto worker = platform::TThread::Create<TvexServiceThread>();
      EXPECT_EQ(worker->WaitFor(), 0u);
      worker.reset();
      EXPECT_EQ(os.exit_code.load(), -1) << "a stop, not the host's end";
      EXPECT_EQ(os.ProgramStarts(), 1);
      EXPECT_FALSE(os.Wrote(EVENT_PROGRAM_RESTARTING));
      const std::vector<std::wstring> timeline = os.Timeline();
      const auto stop_pending = std::find(timeline.begin(), timeline.end(), L"stop pending");
      EXPECT_NE(stop_pending, timeline.end());
      if (c.stop_at == RecycleOs::StopAt::Dump) {
        EXPECT_LT(stop_pending - timeline.begin(),
                  std::find(timeline.begin(), timeline.end(), L"close") - timeline.begin());
      }
    }
  }
  RemoveDirectoryW(dumps.c_str());
}

// What the program left in its job never leaves it (a process stuck in its end, here the test's
// own process): the next program is not started beside it, and the host ends with the program's
// code as without ProgramRestart, so that the service's recovery applies.
TEST_F(ProgramRestartTest, ATreeThatOutlivesItsEndEndsTheServiceInPlaceOfTheRestart) {
  class StuckTreeOs : public RecycleOs {
   public:
    BOOL QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class, void* info,
                                   DWORD size, DWORD* returned) override {
      if (info_class != JobObjectBasicProcessIdList || size < sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST))
        return RecycleOs::QueryInformationJobObject(job, info_class, info, size, returned);
      auto* list = static_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(info);
      list->NumberOfAssignedProcesses = 1;
      list->NumberOfProcessIdsInList = 1;
      list->ProcessIdList[0] = ::GetCurrentProcessId();
      return TRUE;
    }
    BOOL IsProcessInJob(HANDLE, HANDLE, BOOL* result) override {
      *result = TRUE;
      return TRUE;
    }
    // The host's own end; the double's throw then unwinds the worker, which ends once more.
    [[noreturn]] void ExitProcess(UINT code) override {
      int64_t none = -1;
      first_exit.compare_exchange_strong(none, code);
      RecycleOs::ExitProcess(code);
    }
    std::atomic<int64_t> first_exit{-1};
  };
  parameters_.SetNumber(L"StopProcessTree", 1);
  parameters_.SetNumber(L"ProgramRestartLimit", 2);  // a host that restarts anyway ends too
  host::ApplicationParams += L"--exit-after 0 --exit-code 4";
  StuckTreeOs os;
  os.program_mark = marks_;
  platform::ScopedWinApi scope(os);
  auto worker = platform::TThread::Create<TvexServiceThread>();
  worker->WaitFor();
  worker.reset();
  EXPECT_EQ(os.first_exit.load(), 4) << "ended with the program's code";
  EXPECT_EQ(os.ProgramStarts(), 1);
  EXPECT_FALSE(os.Wrote(EVENT_PROGRAM_RESTARTING));
}

// WM_QUIT that ends the wait before a restart is put back for the worker's own loop with
// PostQuitMessage, never posted as a message (which Windows' documentation rules out).
TEST_F(ProgramRestartTest, AQuitDuringTheRestartWaitIsPutBackWithPostQuitMessage) {
  parameters_.SetNumber(L"ProgramRestartDelay", 60000);
  host::ApplicationParams += L"--exit-after 0 --exit-code 4";
  RecycleOs os;
  platform::ScopedWinApi scope(os);
  auto worker = platform::TThread::Create<TvexServiceThread>();
  ASSERT_TRUE(os.AwaitEvent(EVENT_PROGRAM_RESTARTING));
  PostThreadMessageW(worker->ThreadID(), WM_QUIT, 0, 0);
  worker->WaitFor();
  EXPECT_EQ(os.quit_posts.load(), 0);
  EXPECT_EQ(testing_support::ReadLines(marks_).size(), 1u) << "no restart after the quit";
}

}  // namespace
