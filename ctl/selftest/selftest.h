// The self-test verb: proves on this machine, with a temporary service, what the host does.
#pragma once

#include "ctl/cli/command.h"

namespace ctl {

int Selftest(const Command& command);

}  // namespace ctl
