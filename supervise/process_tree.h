// The job object that holds a program and every process it starts, so that the tree can be
// asked to end as one and ended as one.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/unique_handle.h"

namespace supervise {

// What every process of the job is held to beyond the defaults; 0 leaves each as it is.
struct TreeLimits {
  DWORD PriorityClass = 0;     // JOB_OBJECT_LIMIT_PRIORITY_CLASS
  DWORD_PTR AffinityMask = 0;  // JOB_OBJECT_LIMIT_AFFINITY
};

// A new, unnamed and not inheritable job whose processes all end when its last handle closes
// (kill on close). Only a child started with CREATE_BREAKAWAY_FROM_JOB leaves it (and then
// outlives the stop); every other descendant stays in. With Limits, every process that joins it
// gets that priority class and those processors. The priority limit needs the privilege to
// increase scheduling priority: when the account holds it, it is turned on in the host's token
// while the limits are set and then put back as it was. When the account does not hold it (or
// Windows refuses the limit with ERROR_PRIVILEGE_NOT_HELD anyway), the job is made without that
// limit and PriorityRefused (when given) says why: ERROR_NOT_ALL_ASSIGNED,
// ERROR_PRIVILEGE_NOT_HELD or the token's own error; else 0. Throws EOSError when the job cannot
// be made.
platform::UniqueKernelHandle CreateProcessTreeJob(const TreeLimits& Limits = {},
                                                  DWORD* PriorityRefused = nullptr);

// The ids of the processes in the job now; false when the job cannot be read.
bool JobProcessIds(HANDLE Job, std::vector<DWORD>& Ids);

// Waits until the job holds no process any more, at most Timeout milliseconds; true once it is
// empty. A listed process that is still in the job is waited for; an id that cannot be opened,
// or that names a process outside the job (the listed one ended and its id went to another),
// has the job listed again after a short pause. The job handle needs JOB_OBJECT_QUERY.
bool WaitForEmptyJob(HANDLE Job, DWORD Timeout);

}  // namespace supervise
