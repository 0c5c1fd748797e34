// Whether this system nests jobs. Before Windows 8 and Server 2012 a process already in a job
// cannot be put into another one: inside the host's process-tree job (StopProcessTree), a program
// that puts its own children into a job of its own then fails with access denied (5).
#pragma once

namespace ctl {

// From the system's own version (6.2 and later nest jobs). A version that cannot be read counts
// as a current system.
bool SystemNestsJobs();

}  // namespace ctl
