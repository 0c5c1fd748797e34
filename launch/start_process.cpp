#include "launch/start_process.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/os_error.h"
#include "platform/win_api.h"

namespace launch {

namespace {

bool StartsSuspended(const StartExtras& extras) {
  return extras.Job != nullptr || extras.PriorityClass != 0 || extras.AffinityMask != 0;
}

// The suspended child gets its priority and processors, joins the job, then runs. A child for
// which any step fails is ended before it has run a single instruction of its own, and the
// start fails with the system's code.
void PrepareAndResume(const StartExtras& extras, const PROCESS_INFORMATION& info) {
  auto& os = platform::Os();
  if ((extras.PriorityClass == 0 || os.SetPriorityClass(info.hProcess, extras.PriorityClass)) &&
      (extras.AffinityMask == 0 || os.SetProcessAffinityMask(info.hProcess, extras.AffinityMask)) &&
      (extras.Job == nullptr || os.AssignProcessToJobObject(extras.Job, info.hProcess)) &&
      os.ResumeThread(info.hThread) != static_cast<DWORD>(-1))
    return;
  const DWORD error = os.GetLastError();
  os.TerminateProcess(info.hProcess, error);
  os.CloseHandle(info.hThread);
  os.CloseHandle(info.hProcess);
  throw platform::EOSError(error);
}

// The attribute list that limits inheritance to the listed handles; deleted with its owner.
class HandleListAttribute {
 public:
  explicit HandleListAttribute(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    using platform::Os;
    SIZE_T size = 0;
    Os().InitializeProcThreadAttributeList(nullptr, 1, 0, &size);  // asks for the size only
    storage_.resize(size);
    auto* list = List();
    if (size == 0 || !Os().InitializeProcThreadAttributeList(list, 1, 0, &size))
      platform::ThrowLastError();
    initialized_ = true;
    if (!Os().UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                        handles_.data(), handles_.size() * sizeof(HANDLE)))
      platform::ThrowLastError();
  }
  ~HandleListAttribute() {
    if (initialized_) platform::Os().DeleteProcThreadAttributeList(List());
  }
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST List() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<HANDLE> handles_;  // must outlive the list, which points into it
  std::vector<char> storage_;
  bool initialized_ = false;
};

void* EnvironmentOf(const StartExtras& extras) {
  return const_cast<wchar_t*>(extras.Environment);  // CreateProcessW only reads it
}

// Inheritance on, but only of the three standard handles, listed once each (the system refuses
// a list that names a handle twice).
void StartWithStandardHandles(std::wstring& command_line, const StartExtras& extras,
                              DWORD flags, PROCESS_INFORMATION& info) {
  std::vector<HANDLE> handles;
  for (HANDLE handle : {extras.StdInput, extras.StdOutput, extras.StdError})
    if (handle != nullptr && std::find(handles.begin(), handles.end(), handle) == handles.end())
      handles.push_back(handle);
  HandleListAttribute attribute(handles);
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = extras.StdInput;
  startup.StartupInfo.hStdOutput = extras.StdOutput;
  startup.StartupInfo.hStdError = extras.StdError;
  startup.lpAttributeList = attribute.List();
  if (!platform::Os().CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                     flags | EXTENDED_STARTUPINFO_PRESENT, EnvironmentOf(extras),
                                     extras.CurrentDirectory, &startup.StartupInfo, &info))
    platform::ThrowLastError();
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
  // gets the host's environment and none of its handles, unless standard handles are given.
  const DWORD flags = extras.CreationFlags | (StartsSuspended(extras) ? CREATE_SUSPENDED : 0) |
                      (extras.Environment != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0);
  if (extras.StdInput || extras.StdOutput || extras.StdError) {
    StartWithStandardHandles(command_line, extras, flags, info);
  } else if (!platform::Os().CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                                            flags, EnvironmentOf(extras), extras.CurrentDirectory,
                                            &startup,
                                            &info)) {
    platform::ThrowLastError();
  }
  if (StartsSuspended(extras)) PrepareAndResume(extras, info);
  platform::Os().CloseHandle(info.hThread);  // only the process handle outlives the start
  return info.hProcess;
}

}  // namespace launch
