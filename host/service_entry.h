// The host's connection to the Service Control Manager: program entry, dispatcher,
// service entry callback and control handler.
#pragma once

#include <windows.h>

namespace host {

// The whole life of the host process: runs the service, then ends the process with
// ProcessExitCode, or with the exit-code policy when the dispatcher fails.
[[noreturn]] void ProgramEntry();

// Blocks in the service dispatcher for the life of the service; throws EOSError when the
// dispatcher refuses (1063 when the process was not started by the SCM).
void RunService();

// Called by the SCM on its service thread: argv[0] is the service name, the rest are the
// start parameters.
void WINAPI ServiceMain(DWORD argc, wchar_t** argv);

// Called by the SCM on the main thread for each control; forwards it to the worker.
void WINAPI ServiceHandler(DWORD control);
// The handler registered with the SCM: the extended form, without which the SCM would never
// pass the pre-shutdown control. Forwards every control like ServiceHandler, and answers
// NO_ERROR to the ones the host acts on, ERROR_CALL_NOT_IMPLEMENTED to the others.
DWORD WINAPI ServiceHandlerEx(DWORD control, DWORD event_type, void* event_data, void* context);

// Steps of ServiceMain, apart so that they can be checked alone.
// The service name and the start parameters: argument 1 becomes ApplicationPath, and
// ApplicationParams holds each later argument as a space and the argument in double quotes,
// escaped so that the program's own splitting gives it back exactly.
void TakeStartParameters(DWORD argc, wchar_t** argv);
// Runs the worker until it ends and takes its return value as ProcessExitCode. Throws when the
// worker cannot be created; a failed wait for it ends the process.
void RunWorker();

}  // namespace host
