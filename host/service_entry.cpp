#include "host/service_entry.h"

#include "host/exit_policy.h"
#include "host/globals.h"
#include "host/report_status.h"
#include "host/service_thread.h"
#include "launch/argument_quoting.h"
#include "platform/os_error.h"
#include "platform/win_api.h"

namespace host {

void ProgramEntry() {
  ProcessExitCode = 0;
  try {
    RunService();
    ReportStatus(SERVICE_STOPPED);
  } catch (...) {
    ExitOnException(std::current_exception());
  }
  ReleaseGlobals();
  platform::EndProcess(ProcessExitCode);
}

void RunService() {
  // For an own-process service the SCM starts the one entry whatever its name, so the default
  // name serves every installed name; the real one arrives as ServiceMain's argv[0].
  // The table's name lives in this frame for the whole dispatcher call: ServiceMain changes
  // ServiceName meanwhile, which may move that string's buffer.
  wchar_t table_name[] = L"vexKeplow";
  SERVICE_TABLE_ENTRYW table[2] = {};
  table[0].lpServiceName = table_name;
  table[0].lpServiceProc = ServiceMain;
  if (!platform::Os().StartServiceCtrlDispatcherW(table)) platform::ThrowLastError();
}

void TakeStartParameters(DWORD argc, wchar_t** argv) {
  if (argc >= 1) ServiceName = argv[0];
  // Made afresh from these arguments: a later call never adds to what an earlier one left.
  ApplicationPath = argc >= 2 ? argv[1] : L"";
  ApplicationParams.clear();
  // Each parameter quoted so that the program's own splitting gives it back exactly.
  for (DWORD i = 2; i < argc; ++i) ApplicationParams += L" " + launch::QuoteArgument(argv[i]);
}

void RunWorker() {
  auto worker = platform::TThread::Create<TvexServiceThread>();
  ServiceThread.Set(worker.get());
  // Declared after the worker, so the reference is cleared before the worker is destroyed,
  // on the normal way out and when the wait fails alike.
  struct ClearReference {
    ~ClearReference() { ServiceThread.Clear(); }
  } clear_reference;
  DWORD code = 0;
  try {
    code = worker->WaitFor();
  } catch (...) {
    // Only an invalid thread handle makes the wait fail. The worker's thread may then still
    // wait for controls, and destroying the worker would wait for it for ever: the process
    // ends here instead, before anything is destroyed.
    ExitOnException(std::current_exception());
  }
  ProcessExitCode = code;
}

void WINAPI ServiceMain(DWORD argc, wchar_t** argv) {
  TakeStartParameters(argc, argv);
  StatusHandle =
      platform::Os().RegisterServiceCtrlHandlerExW(ServiceName.c_str(), ServiceHandlerEx, nullptr);
  if (StatusHandle == nullptr) OutputErrorText(platform::Os().GetLastError());
  ReportStatus(SERVICE_START_PENDING);
  try {
    RunWorker();
  } catch (...) {
    // The worker could not be created. Like every other failure this ends the process with
    // its code and without a stopped report, so that the SCM sees the service fail and applies
    // its recovery; an exception must not unwind into the system's dispatcher either.
    ExitOnException(std::current_exception());
  }
  ReportStatus(SERVICE_STOPPED);
}

void WINAPI ServiceHandler(DWORD control) { ServiceThread.PostControl(control); }

namespace {

// Whether the worker acts on the control while the host reports these accepted controls.
bool ActsOnControl(DWORD control, DWORD accepted) {
  switch (control) {
    case SERVICE_CONTROL_INTERROGATE:
      return true;  // every service answers it, accepted or not
    case SERVICE_CONTROL_STOP:
      return accepted & SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_SHUTDOWN:
      return accepted & SERVICE_ACCEPT_SHUTDOWN;
    case SERVICE_CONTROL_PRESHUTDOWN:
      return accepted & SERVICE_ACCEPT_PRESHUTDOWN;
    default:
      return false;  // pause, continue, parameter change, user-defined codes and the rest
  }
}

}  // namespace

DWORD WINAPI ServiceHandlerEx(DWORD control, DWORD, void*, void*) {
  ServiceHandler(control);
  // The caller of ControlService learns from the answer whether the control was acted on.
  return ActsOnControl(control, ControlsAccepted) ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace host
