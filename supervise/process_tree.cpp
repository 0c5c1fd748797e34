#include "supervise/process_tree.h"

#include <cstddef>

#include "platform/os_error.h"
#include "platform/win_api.h"

namespace supervise {

platform::UniqueKernelHandle CreateProcessTreeJob() {
  auto& os = platform::Os();
  // No security attributes: the handle is never inherited, so no program can keep the job
  // alive after the host, nor change it.
  platform::UniqueKernelHandle job(os.CreateJobObjectW(nullptr, nullptr));
  if (!job) platform::ThrowLastError();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  // A child started with CREATE_BREAKAWAY_FROM_JOB leaves the job, as it would outside one (an
  // updater that must outlive its program asks so); without the flag Windows refuses its start
  // with access denied. Never the silent variant: every other descendant stays in.
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (!os.SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits))
    platform::ThrowLastError();
  return job;
}

bool JobProcessIds(HANDLE Job, std::vector<DWORD>& Ids) {
  Ids.clear();
  // Room for 32 ids first; the answer says how many there are when they do not fit.
  std::vector<std::byte> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 32 * sizeof(ULONG_PTR));
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    const BOOL read = platform::Os().QueryInformationJobObject(
        Job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(buffer.size()), nullptr);
    if (read || platform::Os().GetLastError() == ERROR_MORE_DATA) {
      if (list->NumberOfProcessIdsInList == list->NumberOfAssignedProcesses) {
        for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i)
          Ids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
        return true;
      }
      // Grown with room to spare: the tree may grow between two questions.
      buffer.resize(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                    (list->NumberOfAssignedProcesses + 32) * sizeof(ULONG_PTR));
      continue;
    }
    return false;
  }
  return false;
}

}  // namespace supervise
