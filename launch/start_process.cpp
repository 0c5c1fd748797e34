#include "launch/start_process.h"

#include "platform/os_error.h"
#include "platform/win_api.h"

namespace launch {

namespace {

// The suspended child joins the job, then runs. A child that cannot join or run is ended
// before it has run a single instruction of its own, and the start fails with the system's
// code.
void JoinJobAndResume(HANDLE job, const PROCESS_INFORMATION& info) {
  auto& os = platform::Os();
  if (os.AssignProcessToJobObject(job, info.hProcess) &&
      os.ResumeThread(info.hThread) != static_cast<DWORD>(-1))
    return;
  const DWORD error = os.GetLastError();
  os.TerminateProcess(info.hProcess, error);
  os.CloseHandle(info.hThread);
  os.CloseHandle(info.hProcess);
  throw platform::EOSError(error);
}

}  // namespace

HANDLE StartProcess(std::wstring ApplicationPath, std::wstring ApplicationParams,
                    const StartExtras& extras) {
  // Nothing is escaped: the path goes between quotes as it is, the parameters follow as written.
  std::wstring command_line = L"\"" + ApplicationPath + L"\" " + ApplicationParams;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // No application name: the system takes the program from the quoted first token. The child
  // gets the host's environment and none of its handles.
  const DWORD flags = extras.CreationFlags | (extras.Job != nullptr ? CREATE_SUSPENDED : 0);
  if (!platform::Os().CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                                     flags, nullptr, extras.CurrentDirectory, &startup, &info))
    platform::ThrowLastError();
  if (extras.Job != nullptr) JoinJobAndResume(extras.Job, info);
  platform::Os().CloseHandle(info.hThread);  // only the process handle outlives the start
  return info.hProcess;
}

}  // namespace launch
