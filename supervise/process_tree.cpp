#include "supervise/process_tree.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "platform/os_error.h"
#include "platform/win_api.h"

namespace supervise {

namespace {

// SeIncreaseBasePriorityPrivilege on in the host's token while the job's limits are set, and
// put back as it was afterwards: the program and every command the host starts later get a copy
// of the host's token, and none of them is to find the privilege turned on by the host.
class TIncreaseBasePriority {
 public:
  TIncreaseBasePriority() {
    auto& os = platform::Os();
    // TOKEN_ADJUST_PRIVILEGES to turn it on; TOKEN_QUERY as well, since the previous state is
    // asked for.
    if (!os.OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                             token_.Receive())) {
      token_.Release();  // nothing was opened, whatever the call left in the handle
      refused_ = os.GetLastError();
      return;
    }
    TOKEN_PRIVILEGES wanted = {};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!os.LookupPrivilegeValueW(nullptr, SE_INC_BASE_PRIORITY_NAME, &wanted.Privileges[0].Luid)) {
      refused_ = os.GetLastError();
      return;
    }
    DWORD returned = 0;
    if (!os.AdjustTokenPrivileges(token_.Get(), FALSE, &wanted, sizeof previous_, &previous_,
                                  &returned)) {
      refused_ = os.GetLastError();
      previous_.PrivilegeCount = 0;  // nothing changed
      return;
    }
    // Success with ERROR_NOT_ALL_ASSIGNED: the token does not hold the privilege. The previous
    // state lists the privilege only when this call changed it.
    refused_ = os.GetLastError();
  }
  ~TIncreaseBasePriority() {
    if (previous_.PrivilegeCount != 0)
      platform::Os().AdjustTokenPrivileges(token_.Get(), FALSE, &previous_, 0, nullptr, nullptr);
  }
  TIncreaseBasePriority(const TIncreaseBasePriority&) = delete;
  TIncreaseBasePriority& operator=(const TIncreaseBasePriority&) = delete;

  // 0 when the privilege is on; ERROR_NOT_ALL_ASSIGNED when the account does not hold it, or the
  // error of the token's calls.
  DWORD Refused() const { return refused_; }

 private:
  platform::UniqueKernelHandle token_;
  TOKEN_PRIVILEGES previous_ = {};
  DWORD refused_ = 0;
};

// How long a job whose listed processes could not be waited for is left before it is listed
// again: no spinning while an ending process is still listed.
constexpr DWORD kListAgainPause = 20;

// A process of the job's list that is in the job, opened to be waited for; none when no listed
// id can be opened or each names a process outside the job. SYNCHRONIZE for the wait, a query
// right for IsProcessInJob: the limited one is enough since Vista, but where the question is
// refused with it (Wine 8 asks for the full one, as Windows XP did) the full one is asked for.
platform::UniqueKernelHandle OpenJobMember(HANDLE Job, const std::vector<DWORD>& Ids) {
  auto& os = platform::Os();
  for (DWORD id : Ids) {
    for (DWORD query : {PROCESS_QUERY_LIMITED_INFORMATION, PROCESS_QUERY_INFORMATION}) {
      platform::UniqueKernelHandle process(os.OpenProcess(SYNCHRONIZE | query, FALSE, id));
      if (!process) break;  // ended between the two questions, or out of reach
      BOOL in_job = FALSE;
      if (os.IsProcessInJob(process.Get(), Job, &in_job)) {
        if (in_job) return process;
        break;
      }
      if (os.GetLastError() != ERROR_ACCESS_DENIED) break;
    }
  }
  return {};
}

}  // namespace

platform::UniqueKernelHandle CreateProcessTreeJob(const TreeLimits& Limits,
                                                  DWORD* PriorityRefused) {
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
  // Only a priority limit needs the privilege: without one the host's token is never touched.
  std::optional<TIncreaseBasePriority> privilege;
  if (Limits.PriorityClass != 0) privilege.emplace();
  DWORD refused = privilege ? privilege->Refused() : 0;
  // Without the privilege the program alone gets its class at its start; what it starts then
  // inherits the class from it, as outside a job.
  if (Limits.PriorityClass != 0 && refused == 0) {
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PRIORITY_CLASS;
    limits.BasicLimitInformation.PriorityClass = Limits.PriorityClass;
  }
  if (Limits.AffinityMask != 0) {
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_AFFINITY;
    limits.BasicLimitInformation.Affinity = Limits.AffinityMask;
  }
  BOOL set = os.SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits,
                                        sizeof limits);
  if (!set && os.GetLastError() == ERROR_PRIVILEGE_NOT_HELD &&
      (limits.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PRIORITY_CLASS)) {
    refused = ERROR_PRIVILEGE_NOT_HELD;
    limits.BasicLimitInformation.LimitFlags &= ~JOB_OBJECT_LIMIT_PRIORITY_CLASS;
    limits.BasicLimitInformation.PriorityClass = 0;
    set = os.SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits);
  }
  if (!set) platform::ThrowLastError();
  if (PriorityRefused != nullptr) *PriorityRefused = refused;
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

bool WaitForEmptyJob(HANDLE Job, DWORD Timeout) {
  auto& os = platform::Os();
  const ULONGLONG deadline = os.GetTickCount64() + Timeout;
  std::vector<DWORD> ids;
  while (JobProcessIds(Job, ids)) {
    if (ids.empty()) return true;
    const ULONGLONG now = os.GetTickCount64();
    if (now >= deadline) return false;
    const DWORD left = static_cast<DWORD>(deadline - now);
    if (const platform::UniqueKernelHandle member = OpenJobMember(Job, ids))
      os.WaitForSingleObject(member.Get(), left);
    else
      ::Sleep(std::min(kListAgainPause, left));
  }
  return false;  // the job cannot be read
}

}  // namespace supervise
