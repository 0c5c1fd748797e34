// The command line of vexKeplowctl, parsed: one verb, the service it names, and its options.
// Parsing checks everything that can be checked without Windows (numbers against their ranges,
// known option names, the arguments each verb needs) and throws UsageError otherwise.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launch/optional_values.h"

namespace ctl {

enum class Verb {
  Help, Version, Install, Set, Show, Status, Start, Stop, Restart, Remove, List, Events
};

enum class StartType { Auto, Delayed, Demand, Disabled };

// One optional Parameters value to write, or to remove again (Clear).
struct ValueSetting {
  const launch::OptionalValue* Value = nullptr;
  bool Clear = false;
  DWORD Number = 0;   // Switch and Number
  std::wstring Text;  // Text
};

struct Command {
  Verb verb = Verb::Help;
  bool help = false;  // VERB --help
  std::wstring service;

  std::optional<std::wstring> display_name, description, account, host;
  std::optional<StartType> start_type;
  std::optional<DWORD> restart_delay;  // milliseconds
  bool no_restart = false;
  std::vector<ValueSetting> values;
  // PROGRAM and its ARGUMENTS, after "--"; empty when none were given.
  std::vector<std::wstring> program;

  DWORD wait_seconds = 30;  // start, stop, restart, remove
  bool no_event_log = false;  // install: EventLog left out (otherwise written as 1)
  DWORD last_events = 10;     // events: how many
};

Command ParseCommand(const std::vector<std::wstring>& arguments);

const wchar_t* VerbName(Verb verb);

// The option that sets an optional value: "--" + its name in lower case, words joined by "-"
// (WorkingDirectory: --working-directory).
std::wstring OptionFor(const launch::OptionalValue& value);

// True when the setting is for this optional value.
bool Names(const ValueSetting& setting, const launch::OptionalValue& value);

// True when the command changes anything (for set, which needs at least one change).
bool ChangesSomething(const Command& command);

}  // namespace ctl
