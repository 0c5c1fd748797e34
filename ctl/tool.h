// The whole of vexKeplowctl above its rooms: the command line parsed and dispatched to a verb,
// the self-test or one of the hidden modes, and every failure turned into its one line.
#pragma once

#include <string>
#include <vector>

#include "ctl/cli/command.h"

namespace ctl {

// Runs the parsed command: help, version or a verb.
int Run(const Command& command);
// The whole tool: parses, runs, and turns failures into their line on standard error.
int RunTool(const std::vector<std::wstring>& arguments);

}  // namespace ctl
