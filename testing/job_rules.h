// What Windows answers a program that runs in a job when it asks for a child outside the job or
// in a job of its own, as CreateProcessW and AssignProcessToJobObject document it: for the
// systems the double stands for, since Wine nests jobs whatever version it reports.
#pragma once

#include <windows.h>

#include <optional>

namespace testing_support {

enum class JobAsk {
  Breakaway,  // CreateProcessW with CREATE_BREAKAWAY_FROM_JOB
  NestedJob,  // AssignProcessToJobObject of its child (in the program's job) to a job of its own
};

// ERROR_SUCCESS or ERROR_ACCESS_DENIED for a program in a job with these limits (none: in no
// job) on a system that nests jobs (Windows 8 and Server 2012 on) or not.
inline DWORD WindowsAnswers(JobAsk ask, std::optional<DWORD> job_limits, bool nests_jobs) {
  if (!job_limits) return ERROR_SUCCESS;
  if (ask == JobAsk::Breakaway)
    return *job_limits & (JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK)
               ? ERROR_SUCCESS
               : ERROR_ACCESS_DENIED;
  return nests_jobs ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace testing_support
