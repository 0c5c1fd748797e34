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
  SERVICE_TABLE_ENTRYW table[2] = {};
  table[0].lpServiceName = ServiceName.data();
  table[0].lpServiceProc = ServiceMain;
  if (!platform::Os().StartServiceCtrlDispatcherW(table)) platform::ThrowLastError();
}

void TakeStartParameters(DWORD argc, wchar_t** argv) {
  if (argc >= 1) ServiceName = argv[0];
  if (argc >= 2) ApplicationPath = argv[1];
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
  ProcessExitCode = worker->WaitFor();
}

void WINAPI ServiceMain(DWORD argc, wchar_t** argv) {
  TakeStartParameters(argc, argv);
  StatusHandle = platform::Os().RegisterServiceCtrlHandlerW(ServiceName.c_str(), ServiceHandler);
  if (StatusHandle == nullptr) OutputErrorText(platform::Os().GetLastError());
  ReportStatus(SERVICE_START_PENDING);
  try {
    RunWorker();
  } catch (...) {
    // The worker could not be created, awaited or destroyed. The SCM is told that the
    // service stopped; an exception must not unwind into the system's dispatcher, so the
    // process then ends by the exit-code policy.
    ReportStatus(SERVICE_STOPPED);
    ExitOnException(std::current_exception());
  }
  ReportStatus(SERVICE_STOPPED);
}

void WINAPI ServiceHandler(DWORD control) { ServiceThread.PostControl(control); }

}  // namespace host
