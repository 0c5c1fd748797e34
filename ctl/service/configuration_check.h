// The host's own checks of its Parameters, made on the configuration that install, set or apply
// would leave, before anything is written: what the host would refuse at its next start (exit
// 13) is refused by the tool instead.
#pragma once

#include <string>
#include <vector>

#include "ctl/cli/command.h"
#include "config/optional_values.h"

namespace ctl {

// The first problem the host would meet in these optional values (the settings that are not
// Clear) and ProgramEnvironment entries together: a value that tunes what is not there
// (OutputKeepFiles without a rotation, HealthIntervalSeconds without HealthCommand, ...), an
// environment entry it cannot use or a variable or block over Windows' limits (built on this
// tool's environment, as show's dry run builds it). Text is "" when there is none.
struct ConfigurationFault {
  std::wstring text;  // the host's words, and that it would refuse to start
  const config::OptionalValue* value = nullptr;  // the value at fault
  size_t entry = 0;  // for ProgramEnvironment, the entry at fault, from 1
};
ConfigurationFault FindConfigurationFault(const std::vector<ValueSetting>& values,
                                          const std::vector<std::wstring>& environment);

// The optional values and the environment entries of the service's Parameters key as set would
// leave them: what is stored, changed by the command's settings, --env, --unset-env and
// --clear. A stored value the host could not read is left out: set may be what mends it.
struct ParametersAfter {
  std::vector<ValueSetting> values;
  std::vector<std::wstring> environment;
};
ParametersAfter ParametersAfterSet(const Command& set);

}  // namespace ctl
