// One function per verb; each returns the tool's exit code, or throws Failure / UsageError.
#pragma once

#include "ctl/cli/command.h"

namespace ctl {

int Install(const Command& command);
int Set(const Command& command);
int Show(const Command& command);
int Status(const Command& command);
int Start(const Command& command);
int Stop(const Command& command);
int Restart(const Command& command);
int Remove(const Command& command);
int List(const Command& command);
int Events(const Command& command);
int Export(const Command& command);
int Apply(const Command& command);

// The services whose binary is a vexKeplow.exe, sorted by name (list, export --all).
std::vector<std::wstring> HostServiceNames(SC_HANDLE manager);

}  // namespace ctl
