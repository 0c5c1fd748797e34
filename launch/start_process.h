// Starting the configured program as the host's child.
#pragma once

#include <windows.h>

#include <string>

namespace launch {

// What a start may add to the plain one. The defaults add nothing: the child then gets the
// host's directory, no handle and no creation flag.
struct StartExtras {
  const wchar_t* CurrentDirectory = nullptr;  // the child's current folder
  DWORD CreationFlags = 0;
  // The job that the child joins before its first instruction runs: it is created suspended,
  // assigned, then resumed. nullptr: no job.
  HANDLE Job = nullptr;
  // The child's priority class and processors, set while it is suspended, before its first
  // instruction runs (and before it joins the job). 0: left as the system gives them, and the
  // child is created suspended only for a job.
  DWORD PriorityClass = 0;
  DWORD_PTR AffinityMask = 0;
  // The child's standard handles, all inheritable; when any is set, all three are, and the
  // child inherits exactly these and no other handle of the host.
  HANDLE StdInput = nullptr;
  HANDLE StdOutput = nullptr;
  HANDLE StdError = nullptr;
  // The child's whole environment as a UTF-16 block ("A=1\0B=2\0\0"), passed with
  // CREATE_UNICODE_ENVIRONMENT; nullptr: the child inherits the host's.
  const wchar_t* Environment = nullptr;
};

// Starts "<path>" <params> with the host's account, and its environment unless one is given. Returns the child's
// process handle, which the caller owns; throws EOSError with the system's code when the start
// is refused.
HANDLE StartProcess(std::wstring ApplicationPath, std::wstring ApplicationParams,
                    const StartExtras& extras = {});

}  // namespace launch
