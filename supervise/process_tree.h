// The job object that holds a program and every process it starts, so that the tree can be
// asked to end as one and ended as one.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/unique_handle.h"

namespace supervise {

// A new, unnamed and not inheritable job whose processes all end when its last handle closes
// (kill on close). Only a child started with CREATE_BREAKAWAY_FROM_JOB leaves it (and then
// outlives the stop); every other descendant stays in. Throws EOSError when the job cannot be
// made.
platform::UniqueKernelHandle CreateProcessTreeJob();

// The ids of the processes in the job now; false when the job cannot be read.
bool JobProcessIds(HANDLE Job, std::vector<DWORD>& Ids);

}  // namespace supervise
