// The events of a service run, written through the seam by the worker with a real child and a
// real Parameters key: a failed start for each cause, the program's own end, a forced stop; none
// without EventLog, and no change to the run when the event log refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "events/messages.h"
#include "host/exit_policy.h"
#include "host/globals.h"
#include "host/service_thread.h"
#include "testing/child_script.h"
#include "testing/event_recorder.h"
#include "testing/scoped_parameters.h"

namespace {

using host::TvexServiceThread;
using testing_support::EventRecorder;
using testing_support::ProcessExit;
using Parameters = testing_support::ScopedParameters;

// The worker reads its settings from the host's globals and from a registry key, so each test
// fills both before it creates one. The recorder is declared first, then the ScopedWinApi, then
// the worker: destruction runs backwards, and the worker is gone before the double it calls.
class EventReportsTest : public ::testing::Test {
 protected:
  // These globals outlive a single test, so anything the test before left in them is put back
  // here.
  void SetUp() override {
    host::ServiceName = service_;
    host::ApplicationPath = testing_support::TestChildPath();
    host::ApplicationParams.clear();
    host::CurrentState = 0;
    host::ProcessExitCode = 0;
  }

  void TearDown() override { host::ServiceName = L"vexKeplow"; }

  // Runs a worker whose start fails; the code the host ended with.
  static DWORD FailedStart() {
    // The double turns the host's exit into a ProcessExit thrown on the worker's thread. The
    // worker keeps it as its fatal exception, which is read only after WaitFor, when that thread
    // has finished.
    auto worker = platform::TThread::Create<TvexServiceThread>();
    worker->WaitFor();
    try {
      std::rethrow_exception(worker->FatalException());
    } catch (const ProcessExit& exit) {
      return exit.code;
    } catch (...) {
    }
    // ADD_FAILURE and not an ASSERT macro, because those return without a value and do not compile
    // in a function that returns one.
    ADD_FAILURE() << "the start did not fail";
    return 0;
  }

  // Runs a worker until its child ends by itself and the host would end; the code it ended with
  // (the reports made until then in States). The double does not end the process, so the worker
  // is stopped afterwards.
  static int64_t OwnEnd(EventRecorder& os, std::vector<DWORD>* States = nullptr) {
    auto worker = platform::TThread::Create<TvexServiceThread>();
    // Waits up to 1000 times 10 ms, about 10 s. A negative exit_code means that no end was asked
    // for yet, which is why it is 64 bits wide: 0xC0000005 is stored as 3221225477 and stays
    // positive.
    for (int i = 0; i < 1000 && os.exit_code < 0; ++i) Sleep(10);
    // Copied before the stop is posted; afterwards the list could also hold the stop-pending
    // reports that the clean-up causes.
    if (States) *States = os.States();
    PostThreadMessageW(worker->ThreadID(), host::WM_SERVICE_CONTROL, SERVICE_CONTROL_STOP, 0);
    worker->WaitFor();
    return os.exit_code;
  }

  // Starts the worker with the child given, stops it once the child is up.
  static void RunAndStop(EventRecorder& os, const std::wstring& child) {
    // A name of its own for each run, so that the event of an earlier child cannot count as this
    // one's.
    const std::wstring ready = testing_support::UniqueName(L"events-ready");
    host::ApplicationParams = child + L" --ready " + ready;
    auto worker = platform::TThread::Create<TvexServiceThread>();
    // SERVICE_RUNNING speaks for the host and the ready event for the child. Both are needed: a
    // stop sent before the child's windows exist would take other steps than the test expects. A
    // failed ASSERT leaves only this helper, and the calling test goes on to its own checks.
    ASSERT_TRUE(os.WaitForState(SERVICE_RUNNING));
    ASSERT_TRUE(testing_support::WaitForNamedEvent(ready, 10000));
    PostThreadMessageW(worker->ThreadID(), host::WM_SERVICE_CONTROL, SERVICE_CONTROL_STOP, 0);
    EXPECT_EQ(worker->WaitFor(), 0u);
  }

  // The order of these two members matters: parameters_ is built from service_, and members are
  // initialized in the order of their declaration.
  std::wstring service_ = testing_support::UniqueName(L"events");
  testing_support::ScopedParameters parameters_{service_};
};

// The one event written, checked for source, type and ID; its inserts returned.
std::vector<std::wstring> TheEvent(const EventRecorder& os, const std::wstring& source, WORD type,
                                   DWORD id) {
  // The EXPECT checks let the test go on, so with any count but one the function returns an empty
  // list before it indexes. Callers therefore check the inserts before they read them.
  const auto events = os.Events();
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(os.OpenSources(), 0u) << "the source is released after each event";
  EXPECT_TRUE(os.LocalOnly());
  if (events.size() != 1) return {};
  EXPECT_EQ(events[0].source, source);
  EXPECT_EQ(events[0].type, type);
  EXPECT_EQ(events[0].id, id);
  return events[0].inserts;
}

bool Contains(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}

// Takes the branches of ReportStartFailure in turn: the first two cases carry the configuration
// error's own text, the third is the Application value without a code, and the last two fail at
// the Program and Output steps.
TEST_F(EventReportsTest, EachFailedStartWritesItsCause) {
  // The unique service name inside the path makes sure that no such folder exists.
  const std::wstring missing = L"C:\\no-such-folder-" + service_ + L"\\program.exe";
  const std::wstring no_folder = L"C:\\no-such-folder-" + service_ + L"\\out.log";
  struct Case {
    const char* cause;
    std::function<void(Parameters&)> configure;
    DWORD id;
    std::wstring subject_part;  // in the first insert
    // Left empty for the program that cannot start, whose code the test does not fix. The
    // comparison with the last insert still ties that event to the code the host ended with.
    std::optional<DWORD> code;  // the host's exit code, when fixed
  } cases[] = {
      {"a value out of range",
       [](Parameters& parameters) { parameters.SetNumber(L"StopTimeout", 5); },
       EVENT_CONFIGURATION_UNUSABLE,
       L"the value StopTimeout of HKLM\\SYSTEM\\CurrentControlSet\\Services\\", ERROR_INVALID_DATA},
      {"a value of the wrong type",
       [](Parameters& parameters) { parameters.SetText(L"StopCtrlC", L"yes"); },
       EVENT_CONFIGURATION_UNUSABLE, L"the value StopCtrlC", ERROR_DATATYPE_MISMATCH},
      {"an Application value that is no text",
       [](Parameters& parameters) { parameters.SetNumber(L"Application", 1); },
       EVENT_CONFIGURATION_UNUSABLE, L"the value Application", host::kUnexpectedFailure},
      {"a program that cannot start",
       [&](Parameters& parameters) {
         // Quoted and followed by an argument, so the program's path has to be separated from its
         // parameters before the event can name it.
         parameters.SetText(L"Application", L"\"" + missing + L"\" -x");
       },
       EVENT_PROGRAM_CANNOT_START, missing, std::nullopt},
      {"an output file that cannot be opened",
       [&](Parameters& parameters) { parameters.SetText(L"OutputFile", no_folder); },
       EVENT_START_STEP_FAILED, L"the output file " + no_folder + L" cannot be opened",
       ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    // A new service for each case, so that a bad value from one cannot make the next fail for the
    // wrong reason.
    service_ = testing_support::UniqueName(L"events");
    Parameters parameters(service_);
    host::ServiceName = service_;
    // Set again each time because a run with an Application value replaces it: the event for the
    // missing program is built from ApplicationPath and names that value's path.
    host::ApplicationPath = testing_support::TestChildPath();
    parameters.SetNumber(L"EventLog", 1);
    // Runs after EventLog is set and before the worker starts, since the worker reads the key
    // during its start.
    c.configure(parameters);
    EventRecorder os;
    platform::ScopedWinApi scope(os);
    const DWORD code = FailedStart();
    if (c.code) {
      EXPECT_EQ(code, *c.code);
    }
    const auto inserts = TheEvent(os, service_, EVENTLOG_ERROR_TYPE, c.id);
    ASSERT_EQ(inserts.size(), 3u);
    EXPECT_TRUE(Contains(inserts[0], c.subject_part)) << inserts[0];
    EXPECT_FALSE(inserts[1].empty()) << "the system's text for the code";
    EXPECT_EQ(inserts[2], std::to_wstring(code)) << "the code the host ends with";
  }
}

// Every case fails its start for a real reason and still has to end with that reason's code; only
// the event is left out.
TEST_F(EventReportsTest, NoStartFailureEventWithoutAReadableEventLogOfOne) {
  struct Case {
    const char* what;
    std::function<void(Parameters&)> configure;
    DWORD code;
  } cases[] = {
      {"EventLog absent", [](Parameters& parameters) { parameters.SetNumber(L"StopTimeout", 5); },
       ERROR_INVALID_DATA},
      {"EventLog 0",
       [](Parameters& parameters) {
         // An explicit 0 has to behave like a missing value, so the same bad StopTimeout goes with
         // it as in the case above.
         parameters.SetNumber(L"EventLog", 0);
         parameters.SetNumber(L"StopTimeout", 5);
       },
       ERROR_INVALID_DATA},
      // A bad EventLog is itself the failure: it cannot be the switch that reports it.
      {"EventLog out of range",
       [](Parameters& parameters) { parameters.SetNumber(L"EventLog", 7); }, ERROR_INVALID_DATA},
      {"EventLog as text", [](Parameters& parameters) { parameters.SetText(L"EventLog", L"1"); },
       ERROR_DATATYPE_MISMATCH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service_ = testing_support::UniqueName(L"events");
    Parameters parameters(service_);
    host::ServiceName = service_;
    c.configure(parameters);
    EventRecorder os;
    platform::ScopedWinApi scope(os);
    EXPECT_EQ(FailedStart(), c.code);
    // Stricter than finding no event: the source must not even have been registered.
    EXPECT_EQ(os.Registrations(), 0);
  }
}

// The inserts are, in order, the program, its run time, the code in decimal, the code in hex and
// the meaning of the code. A program that ends with 0 still gets a warning, because nobody asked
// it to stop.
TEST_F(EventReportsTest, TheProgramsOwnEndIsAnErrorForACrashCodeAndAWarningForZero) {
  struct Case {
    DWORD code;
    WORD type;
    DWORD id;
    const wchar_t* hex;
    const wchar_t* meaning_part;
  } cases[] = {
      {0xC0000005, EVENTLOG_ERROR_TYPE, EVENT_PROGRAM_FAILED, L"0xC0000005", L"access violation"},
      {0, EVENTLOG_WARNING_TYPE, EVENT_PROGRAM_ENDED, L"0x00000000", L"success"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    parameters_.SetNumber(L"EventLog", 1);
    // The code goes to the child in decimal, so 0xC0000005 is passed as 3221225477.
    host::ApplicationParams = L"--exit-after 200 --exit-code " + std::to_wstring(c.code);
    EventRecorder os;
    platform::ScopedWinApi scope(os);
    EXPECT_EQ(OwnEnd(os), static_cast<int64_t>(c.code)) << "the host's code is the program's";
    const auto inserts = TheEvent(os, service_, c.type, c.id);
    ASSERT_EQ(inserts.size(), 5u);
    EXPECT_EQ(inserts[0], testing_support::TestChildPath());
    // The run time differs from run to run, 200 ms plus whatever the child's start takes, so only
    // its unit is checked.
    EXPECT_TRUE(Contains(inserts[1], L"ms") || Contains(inserts[1], L" s")) << inserts[1];
    EXPECT_EQ(inserts[2], std::to_wstring(c.code));
    EXPECT_EQ(inserts[3], c.hex);
    EXPECT_TRUE(Contains(inserts[4], c.meaning_part)) << inserts[4];
  }
}

// The two cases take the two sides of the WindowsAsked test in ReportForcedStop: a child with
// windows that ignores WM_CLOSE and WM_QUIT, and one without any window.
TEST_F(EventReportsTest, AForcedStopNamesThePoliteStepsTried) {
  struct Case {
    const wchar_t* child;
    const wchar_t* tried_part;
  } cases[] = {
      // Its count includes the hidden window that the system adds to every windowed process.
      {L"--windows 1 --on-close ignore --on-quit ignore", L", then WM_QUIT"},
      {L"", L"no window to close (it has none); for a console program, StopCtrlC=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.child)));
    parameters_.SetNumber(L"EventLog", 1);
    // Keeps the waits for a child that will not close short, and returns in the event as "up to
    // 100 ms".
    parameters_.SetNumber(L"StopTimeout", 100);
    EventRecorder os;
    platform::ScopedWinApi scope(os);
    RunAndStop(os, c.child);
    const auto inserts = TheEvent(os, service_, EVENTLOG_WARNING_TYPE, EVENT_STOP_FORCED);
    ASSERT_EQ(inserts.size(), 3u);
    EXPECT_EQ(inserts[0], testing_support::TestChildPath());
    EXPECT_TRUE(Contains(inserts[1], c.tried_part)) << inserts[1];
    EXPECT_TRUE(Contains(inserts[1], L"up to 100 ms")) << inserts[1];
  }
}

// The stop command runs first; the event names the step that closed the program and what the
// command did, and the window steps are taken only when the command did not end it.
TEST_F(EventReportsTest, AStopCommandComesFirstAndTheEventNamesTheStepThatClosedTheProgram) {
  // The link between the command and the child: the stop command sets this event, and a child
  // started with --stop-event ends on it.
  const std::wstring event = testing_support::UniqueName(L"stop-event");
  const std::wstring log = testing_support::UniqueTempPath(L"stop-command-log");
  // Ignores both window messages, so of the steps tried here only the event can end it; a command
  // that does not set the event leads to the forced stop.
  const std::wstring stubborn = L"--windows 1 --on-close ignore --on-quit ignore --stop-event " +
                                event + L" --exit-code 0 --log " + log;
  struct Case {
    const char* what;
    // When empty, the command runs the test child without options. It does not end by itself, and
    // so uses up the whole stop time.
    std::wstring command;
    std::wstring child;
    WORD type;
    DWORD id;
    const wchar_t* step_part;
    const wchar_t* result_part;
    bool windows_asked;
    bool ctrl_c = false;  // StopCtrlC=1: the forced event names both the command and Ctrl+C
  } cases[] = {
      {"the command ends the program",
       L"--set-event " + event + L" --exit-code 0 --exit-after 0", stubborn,
       EVENTLOG_INFORMATION_TYPE, EVENT_STOP_STEP_CLOSED, L"its stop command \"", L"exit code 0",
       false},
      {"the command fails: the windows close it", L"--exit-code 3 --exit-after 0",
       L"--windows 1 --log " + log, EVENTLOG_WARNING_TYPE, EVENT_STOP_STEP_CLOSED,
       L"WM_CLOSE to its", L"exit code 3", true},
      {"the command hangs past the stop time: WM_QUIT closes it", L"",
       L"--windows 1 --on-close ignore --log " + log, EVENTLOG_WARNING_TYPE,
       EVENT_STOP_STEP_CLOSED, L"WM_QUIT to its", L"no answer within 2 s", true},
      {"the command hangs and the program ignores all: forced", L"", stubborn,
       EVENTLOG_WARNING_TYPE, EVENT_STOP_FORCED, L"the stop command \"", L"no answer within 2 s",
       true},
      {"with Ctrl+C as well, forced: the command is still named", L"",
       stubborn + L" --ctrl-c ignore", EVENTLOG_WARNING_TYPE, EVENT_STOP_FORCED,
       L"the stop command \"", L"Ctrl+C", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    parameters_.SetNumber(L"EventLog", 1);
    // Long enough for a command's start under Wine.
    parameters_.SetNumber(L"StopTimeout", 2000);
    // Set for the last case alone. DeleteKey at the end of each round removes the values, so no
    // case inherits another's.
    if (c.ctrl_c) parameters_.SetNumber(L"StopCtrlC", 1);
    parameters_.SetText(L"StopCommand",
                        L"\"" + testing_support::TestChildPath() + L"\" " + c.command);
    EventRecorder os;
    platform::ScopedWinApi scope(os);
    RunAndStop(os, c.child);
    const auto inserts = TheEvent(os, service_, c.type, c.id);
    ASSERT_FALSE(inserts.empty());
    // Insert 1 serves both kinds of event: the step that closed the program, or the whole list of
    // what was tried before a forced stop.
    const std::wstring& step = inserts[1];
    EXPECT_TRUE(Contains(step, c.step_part)) << step;
    // A forced stop has the command's result inside that same list, while the step event keeps it
    // in an insert of its own.
    const std::wstring& result = c.id == EVENT_STOP_FORCED ? inserts[1] : inserts[2];
    EXPECT_TRUE(Contains(result, c.result_part)) << result;
    // The child's log shows from the other side whether its window was asked to close. After a
    // command that ended the program there must be no such line.
    bool asked = false;
    for (const std::wstring& line : testing_support::ReadLines(log))
      asked |= line.starts_with(L"close");
    EXPECT_EQ(asked, c.windows_asked);
    // The cases share one log path. A "close" line left behind would make the next case look as if
    // its window had been asked.
    DeleteFileW(log.c_str());
    parameters_.DeleteKey();
  }
}

// A post-start command that fails is an event and nothing more: the program runs on until the
// stop. The post-stop command runs once the program has ended by itself, before the host ends,
// and its failure is an event too.
TEST_F(EventReportsTest, FailingHooksAreEventsAndThePostStopRunsBeforeTheHostEnds) {
  const std::wstring mark = testing_support::UniqueTempPath(L"post-stop-mark");
  const std::wstring child = L"\"" + testing_support::TestChildPath() + L"\" ";
  parameters_.SetNumber(L"EventLog", 1);
  parameters_.SetText(L"PostStartCommand", child + L"--exit-code 4 --exit-after 0");
  {
    // The block ends the first run, worker and double included, before the key changes and a
    // second double is put in place.
    EventRecorder os;
    platform::ScopedWinApi scope(os);
    const std::wstring ready = testing_support::UniqueName(L"hooks-ready");
    host::ApplicationParams = L"--windows 1 --ready " + ready;
    auto worker = platform::TThread::Create<TvexServiceThread>();
    ASSERT_TRUE(os.WaitForState(SERVICE_RUNNING));
    ASSERT_TRUE(testing_support::WaitForNamedEvent(ready, 10000));
    // Waits for the event and not for a fixed time: the failing command runs beside the program,
    // and its end has to be seen first. Gives up after about 10 s, and TheEvent then fails on the
    // count.
    for (int i = 0; i < 1000 && os.Events().empty(); ++i) Sleep(10);
    // -1 is the recorder's value while the host has not asked to end.
    EXPECT_EQ(os.exit_code, -1) << "the program runs on";
    PostThreadMessageW(worker->ThreadID(), host::WM_SERVICE_CONTROL, SERVICE_CONTROL_STOP, 0);
    EXPECT_EQ(worker->WaitFor(), 0u);
    const auto inserts = TheEvent(os, service_, EVENTLOG_WARNING_TYPE, EVENT_HOOK_FAILED);
    ASSERT_EQ(inserts.size(), 3u);
    EXPECT_EQ(inserts[0], L"PostStartCommand");
    EXPECT_TRUE(Contains(inserts[2], L"exit code 4")) << inserts[2];
  }
  // Removes PostStartCommand, so that a hook event in the second half can come only from the
  // post-stop command.
  parameters_.DeleteKey();
  parameters_.SetNumber(L"EventLog", 1);
  parameters_.SetText(L"PostStopCommand", child + L"--mark \"" + mark + L"\" --exit-code 5 --exit-after 0");
  EventRecorder os;
  platform::ScopedWinApi scope(os);
  host::ApplicationParams = L"--exit-after 200 --exit-code 3";
  // The host ends with the program's 3 and not with the hook's 5.
  EXPECT_EQ(OwnEnd(os), 3);
  EXPECT_EQ(testing_support::ReadLines(mark).size(), 1u) << "the post-stop command ran once";
  bool hook_event = false;
  // TheEvent does not fit here: the program's own end is logged as well, so there is more than one
  // event and the list is searched.
  for (const auto& event : os.Events()) hook_event |= event.id == EVENT_HOOK_FAILED;
  EXPECT_TRUE(hook_event);
  DeleteFileW(mark.c_str());
}

// A program in its job (StopProcessTree) that ends by itself takes its tree with it before the
// post-stop command starts, as a stop does, also when its output is not kept.
TEST_F(EventReportsTest, AProgramsOwnEndEndsItsTreeBeforeThePostStopCommandStarts) {
  // Notes two calls in the order they are made and then passes each on, so the run itself is
  // unchanged.
  struct OrderOs : EventRecorder {
    BOOL TerminateJobObject(HANDLE job, UINT code) override {
      Note(L"tree ended");
      return EventRecorder::TerminateJobObject(job, code);
    }
    BOOL CreateProcessW(const wchar_t* application, wchar_t* command_line,
                        SECURITY_ATTRIBUTES* process_attributes,
                        SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit_handles,
                        DWORD flags, void* environment, const wchar_t* directory,
                        STARTUPINFOW* startup, PROCESS_INFORMATION* info) override {
      // The post-stop command is known by the name of its mark file, which stands in its command
      // line; the program's own start goes by without a note. The null test comes first because
      // wcsstr needs a string.
      if (command_line && std::wcsstr(command_line, L"post-stop-order")) Note(L"post-stop");
      return EventRecorder::CreateProcessW(application, command_line, process_attributes,
                                           thread_attributes, inherit_handles, flags,
                                           environment, directory, startup, info);
    }
    void Note(const wchar_t* step) {
      // The notes are made on the worker's side while the list belongs to the test's thread, hence
      // the lock here and around the reading below.
      std::lock_guard lock(steps_lock);
      steps.push_back(step);
    }
    std::mutex steps_lock;
    std::vector<std::wstring> steps;
  };
  const std::wstring mark = testing_support::UniqueTempPath(L"post-stop-order");
  parameters_.SetNumber(L"StopProcessTree", 1);
  parameters_.SetText(L"PostStopCommand", L"\"" + testing_support::TestChildPath() +
                                              L"\" --mark \"" + mark + L"\" --exit-after 0");
  OrderOs os;
  platform::ScopedWinApi scope(os);
  host::ApplicationParams = L"--exit-after 200 --exit-code 3";
  EXPECT_EQ(OwnEnd(os), 3);
  std::lock_guard lock(os.steps_lock);
  const auto tree = std::find(os.steps.begin(), os.steps.end(), L"tree ended");
  const auto hook = std::find(os.steps.begin(), os.steps.end(), L"post-stop");
  // Has to come before the comparison: without a hook entry, any note of the tree would lie before
  // the end of the list and the order would seem right.
  ASSERT_NE(hook, os.steps.end()) << "the post-stop command ran";
  // If the tree was not ended at all, the search gives the end of the list, which is not less than
  // the hook's place, so the check fails as it should.
  EXPECT_TRUE(tree < hook) << "the tree ended first";
  DeleteFileW(mark.c_str());
}

// One case has the log on and nothing to report; the other two have a forced stop and a program's
// own end with the log off.
TEST_F(EventReportsTest, APoliteStopOrNoEventLogWritesNothing) {
  struct Case {
    bool event_log;
    const wchar_t* child;
    bool own_end;
  } cases[] = {
      {true, L"--windows 1", false},  // closes when asked: nothing forced
      {false, L"--windows 1 --on-close ignore --on-quit ignore", false},
      {false, L"--exit-after 200 --exit-code 3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.child)));
    if (c.event_log) parameters_.SetNumber(L"EventLog", 1);
    parameters_.SetNumber(L"StopTimeout", 100);
    EventRecorder os;
    platform::ScopedWinApi scope(os);
    if (c.own_end) {
      host::ApplicationParams = c.child;
      EXPECT_EQ(OwnEnd(os), 3);
    } else {
      RunAndStop(os, c.child);
    }
    EXPECT_EQ(os.Registrations(), 0);
    // EventLog from the first case must not stay, or the two cases after it would no longer run
    // with the log off.
    parameters_.DeleteKey();
  }
}

// The log can refuse at two points, when the source is registered and when the event is reported.
// Each is tried with a program that ends by itself and with a start that fails.
TEST_F(EventReportsTest, AnEventLogThatRefusesChangesNeitherTheEndNorItsCode) {
  struct Case {
    DWORD refuse_register, refuse_report;
  } cases[] = {{ERROR_ACCESS_DENIED, 0}, {0, RPC_S_SERVER_UNAVAILABLE}};
  for (const auto& c : cases) {
    parameters_.SetNumber(L"EventLog", 1);
    {
      host::ApplicationParams = L"--exit-after 200 --exit-code 9";
      EventRecorder os;
      os.refuse_register = c.refuse_register;
      os.refuse_report = c.refuse_report;
      platform::ScopedWinApi scope(os);
      std::vector<DWORD> states;
      EXPECT_EQ(OwnEnd(os, &states), 9);
      EXPECT_EQ(os.Events().size(), 0u);
      // Also holds when the report is refused after a successful registration: the source must be
      // released on that path too.
      EXPECT_EQ(os.OpenSources(), 0u);
      EXPECT_EQ(states, (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING}));
    }
    {
      // Added to the key that already has EventLog on, so the same settings now give a start that
      // fails and wants an event.
      parameters_.SetNumber(L"StopTimeout", 5);
      EventRecorder os;
      os.refuse_register = c.refuse_register;
      os.refuse_report = c.refuse_report;
      platform::ScopedWinApi scope(os);
      EXPECT_EQ(FailedStart(), static_cast<DWORD>(ERROR_INVALID_DATA));
      // Refused registrations count as well: the first case expects 1 although its registration
      // fails. It also shows that a refusal is not tried again.
      EXPECT_EQ(os.Registrations(), 1);
      EXPECT_EQ(os.OpenSources(), 0u);
      EXPECT_TRUE(os.DebugOutput().size() == 1) << "only the configuration's own line";
    }
    // Takes away StopTimeout 5, which would otherwise stop the next case's program from starting
    // at all.
    parameters_.DeleteKey();
  }
}

}  // namespace
