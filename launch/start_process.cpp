#include "launch/start_process.h"

#include "platform/os_error.h"
#include "platform/win_api.h"

namespace launch {

HANDLE StartProcess(std::wstring ApplicationPath, std::wstring ApplicationParams,
                    const StartExtras& extras) {
  // Nothing is escaped: the path goes between quotes as it is, the parameters follow as written.
  std::wstring command_line = L"\"" + ApplicationPath + L"\" " + ApplicationParams;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // No application name: the system takes the program from the quoted first token. The child
  // gets the host's environment and none of its handles.
  if (!platform::Os().CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                                     extras.CreationFlags, nullptr, extras.CurrentDirectory,
                                     &startup, &info))
    platform::ThrowLastError();
  platform::Os().CloseHandle(info.hThread);  // only the process handle outlives the start
  return info.hProcess;
}

}  // namespace launch
