// The processes that status lists as a service's program: the program the host started and the
// processes it started in turn, found in a process snapshot by parent id.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

namespace ctl {

struct ProcessNode {
  DWORD id = 0;
  DWORD parent = 0;
  // When it was created, as FILETIME ticks; nullopt when it cannot be read.
  std::optional<ULONGLONG> created;
};

// The indexes in Processes of the program's tree, the program first. Program: the id the host
// published; nullopt from a host that publishes none (then the host's children, as older hosts
// were read); 0 when none has started. The host itself is never in the tree. The program counts
// only as the host's child, so an id taken over by another process after the program ended
// names nothing; a process whose parent id names a member but that is older than that member
// had a parent that ended before the member began, and is left out.
std::vector<size_t> ProgramTree(const std::vector<ProcessNode>& Processes, DWORD Host,
                                std::optional<DWORD> Program);

}  // namespace ctl
