// The tool's help texts (each fits a screen) and its version.
#pragma once

#include <string>

#include "ctl/cli/command.h"

namespace ctl {

std::wstring GeneralHelp();
std::wstring VerbHelp(Verb verb);
// "vexKeplowctl <version>" from the executable's version resource.
std::wstring VersionText();

}  // namespace ctl
