// How long the host's stop of its program can take at most, from the values that shape it. The
// host's stop sequence and vexKeplowctl (its waits and the pre-shutdown time-out it sets) both
// take their figures from here.
#pragma once

#include <windows.h>

#include "config/service_options.h"

namespace launch {

// The bound on the last output's way to its files once the program has ended.
inline constexpr DWORD kOutputDrainTimeout = 1000;
// The forced end: termination is only started, then the host reports stopped.
inline constexpr DWORD kForcedEndAllowance = 1000;

// Ending a command that still runs when its time is up (its tree is terminated, then awaited).
inline constexpr DWORD kCommandEndAllowance = 1000;

// With ProgramRestart: how long the ended program of a recycle (after its termination), and
// then what it left in its job, may each take to be gone before the next program starts. A stop
// that comes meanwhile is taken once the program is gone.
inline constexpr DWORD kTreeEndTimeout = 5000;

// With DumpFolder: the longest the dump before a forced end may take (all memory: longer). A
// dump not written by then is given up, its file deleted, and the forced end goes on.
// A minidump takes well under a second on Windows; Wine's dbghelp.dll, which reads the symbols
// of every module, takes several seconds under load.
inline constexpr DWORD kDumpAllowance = 30000;
inline constexpr DWORD kFullMemoryDumpAllowance = 120000;
// 0 without DumpFolder.
DWORD DumpAllowance(const config::ServiceOptions& Options);

// The waits of a stop: the stop command's (with StopCommand), Ctrl+C (with StopCtrlC), the
// window close, the quit.
DWORD StopWaitCount(const config::ServiceOptions& Options);

// Milliseconds from the stop control to the host's report of stopped when the program ignores
// every request: each wait of StopTimeout in full, the end of a stop command that hangs, the
// forced end, the output drain when output is captured, and the post-stop command's time. With
// ProgramRestart, a stop that comes during a recycle waits besides for the recycled program's
// end and (with StopProcessTree) its job's.
DWORD WorstCaseStopMilliseconds(const config::ServiceOptions& Options);

}  // namespace launch
