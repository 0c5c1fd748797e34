// The command line of vexKeplowctl, parsed: one verb, the service it names, and its options.
// Parsing checks everything that can be checked without Windows (numbers against their ranges,
// known option names, the arguments each verb needs) and throws UsageError otherwise.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/optional_values.h"

namespace ctl {

enum class Verb {
  Help, Version, Install, Set, Show, Status, Start, Stop, Restart, Remove, List, Events, Selftest,
  Export, Apply
};

enum class StartType { Auto, Delayed, Demand, Disabled };

// One optional Parameters value to write, or to remove again (Clear).
struct ValueSetting {
  const config::OptionalValue* Value = nullptr;
  bool Clear = false;
  DWORD Number = 0;   // Switch and Number
  std::wstring Text;  // Text
};

// True when the setting is for that value; by name, since the values table holds copies of the
// named rows.
inline bool IsFor(const ValueSetting& setting, const config::OptionalValue& value) {
  return setting.Value != nullptr && std::wstring_view(setting.Value->Name) == value.Name;
}

struct Command {
  Verb verb = Verb::Help;
  bool help = false;  // VERB --help
  std::wstring service;

  std::optional<std::wstring> display_name, description, account, host;
  std::optional<StartType> start_type;
  std::optional<DWORD> restart_delay;  // milliseconds
  bool no_restart = false;
  std::vector<ValueSetting> values;
  // ProgramEnvironment: NAME=VALUE entries to write, in the order given, and names whose
  // entries go (set only).
  std::vector<std::wstring> env, unset_env;
  // The services this one depends on; nullopt: unchanged. An empty list removes them all.
  std::optional<std::vector<std::wstring>> depends_on;
  bool json = false;  // show, status, list, selftest: one JSON document instead of text
  bool keep = false;  // selftest: leave what it created for inspection
  // PROGRAM and its ARGUMENTS, after "--"; empty when none were given.
  std::vector<std::wstring> program;

  // The pre-shutdown stop: install turns it on unless --no-preshutdown; the time-out is the
  // worst-case stop plus a margin unless --preshutdown-timeout gives it.
  std::optional<DWORD> preshutdown_timeout;  // milliseconds
  bool no_preshutdown = false;

  // start's bound; stop's, restart's and remove's only when --wait was given (wait_given), else
  // theirs is the service's worst-case stop plus a margin.
  DWORD wait_seconds = 30;
  bool wait_given = false;
  bool no_event_log = false;  // install: EventLog left out (otherwise written as 1)
  // install: StopCtrlC, StopProcessTree left out (otherwise written as 1)
  bool no_stop_ctrl_c = false, no_stop_process_tree = false;
  DWORD last_events = 10;     // events: how many

  // export: the services named (service holds the first), or every service of the host (all).
  std::vector<std::wstring> services;
  bool all = false;
  // apply: the document's file ("-": standard input), and whether to change nothing.
  std::wstring file;
  bool what_if = false;
};

Command ParseCommand(const std::vector<std::wstring>& arguments);

// The options of install for one service, checked as the command line's are, without the
// checks of a whole command (a program given, something to change): apply's document of a
// service, turned into the options it stands for.
Command ParseServiceOptions(const std::wstring& service, const std::vector<std::wstring>& options);

// A decimal number that fits a DWORD; nothing else (no sign, blank or prefix).
std::optional<DWORD> ParseNumber(const std::wstring& text);

const wchar_t* VerbName(Verb verb);

// The option that sets an optional value: "--" + its name in lower case, words joined by "-"
// (WorkingDirectory: --working-directory).
std::wstring OptionFor(const config::OptionalValue& value);

// The member that names an optional value in export and apply documents: its option in
// camelCase (--stop-timeout: stopTimeout).
std::wstring MemberFor(const config::OptionalValue& value);

// The optional values that have an option of their own (every one but the lists), in the order
// of config::kOptionalValues.
std::vector<const config::OptionalValue*> ValuesWithOptions();

// True when the setting is for this optional value.
bool Names(const ValueSetting& setting, const config::OptionalValue& value);

// True when the command changes anything (for set, which needs at least one change).
bool ChangesSomething(const Command& command);

}  // namespace ctl
