/*
 * Turns the words of a command line into one filled Command, or throws UsageError at the first
 * word that does not fit. ParseCommand takes the verb from the first word, ReadOptions walks the
 * rest, and FindOption gives the row that says how an option is read. The row's function, or
 * ReadValue for a Parameters value, then writes into the Command through a Reading. Pairs that
 * exclude each other are mostly compared after the walk, so their order does not matter.
 * ParseServiceOptions enters the same walk with the verb fixed to install, which keeps both
 * entrances under the same option rules.
 */
#include "ctl/cli/command.h"

#include <cwctype>

#include "ctl/cli/failure.h"
#include "ctl/cli/text_format.h"

namespace ctl {

namespace {

// One spelling of a verb; several spellings may lead to the same verb, as the four for help do.
struct VerbEntry {
  const wchar_t* name;
  Verb verb;
};
// VerbName returns the first entry of a verb, so the spelling meant for messages must stand before
// its aliases: "help" before "--help".
constexpr VerbEntry kVerbs[] = {
    {L"install", Verb::Install}, {L"set", Verb::Set},          {L"show", Verb::Show},
    {L"status", Verb::Status},   {L"start", Verb::Start},      {L"stop", Verb::Stop},
    {L"restart", Verb::Restart}, {L"remove", Verb::Remove},    {L"list", Verb::List},
    {L"events", Verb::Events},   {L"export", Verb::Export},    {L"apply", Verb::Apply},
    {L"selftest", Verb::Selftest},
    {L"help", Verb::Help},       {L"--help", Verb::Help},      {L"-h", Verb::Help},
    {L"/?", Verb::Help},         {L"--version", Verb::Version}};

// The verbs an option belongs to, as bits.
constexpr unsigned Bit(Verb verb) { return 1u << static_cast<unsigned>(verb); }
// Verb::Install is 2 and Verb::Set is 3, so these are 4 and 8, and kConfigures is 12. A verb whose
// number reached 32 would no longer fit the shift in Bit.
constexpr unsigned kInstall = Bit(Verb::Install);
constexpr unsigned kSet = Bit(Verb::Set);
constexpr unsigned kConfigures = kInstall | kSet;
// The verbs that accept --json; for another verb ReadOptions reports it as an unknown option.
constexpr unsigned kReports =
    Bit(Verb::Show) | Bit(Verb::Status) | Bit(Verb::List) | Bit(Verb::Apply) |
    Bit(Verb::Selftest);
constexpr unsigned kWaits =
    Bit(Verb::Start) | Bit(Verb::Stop) | Bit(Verb::Restart) | Bit(Verb::Remove);

// Besides choosing options, this decides whether a verb may be followed by "--" and a program.
bool Configures(Verb verb) { return (Bit(verb) & kConfigures) != 0; }

// Never returns, so callers go on without an else: after a failed check the code below may rely on
// the checked condition.
[[noreturn]] void Usage(Verb verb, std::wstring_view text) {
  throw UsageError(Text("%1: %2 (see vexKeplowctl %1 --help)", VerbName(verb), text));
}

// One option being read: the command it fills, and its argument as given.
struct Reading {
  // A reference to the caller's command, so what an option writes is there as soon as its reader
  // returns.
  Command& command;
  Verb verb;
  std::wstring option;                        // without "=VALUE"
  std::optional<std::wstring> inline_value;  // --option=VALUE
  std::wstring argument;                      // the value, for options that take one
  // Refers to a local of ReadOptions. A Reading lives for one option, but this flag has to be
  // remembered until a later --depends-on.
  bool& clear_dependencies;

  [[noreturn]] void Fail(std::wstring_view text) const { Usage(verb, text); }
  // The message names the option, so option must already be cut at its "=" when this is called.
  DWORD Number(const std::wstring& text) const {
    const auto parsed = ParseNumber(text);
    if (!parsed) Fail(Text("%1 takes a number, not '%2'", option, text));
    return *parsed;
  }
};

// An Optional never takes the next word: a switch followed by a separate 0 is turned on, and the 0
// ends up among the positional words.
enum class Takes { Nothing, Value, Optional };  // Optional: only as --option=VALUE

// A row has either a read function or a value, not both; ReadOptions looks at value first and
// calls read only when it is null.
struct OptionRow {
  const wchar_t* name;  // "" in a Parameters value's row: its name comes from OptionFor
  unsigned verbs;
  Takes takes;
  void (*read)(Reading&);
  // The Parameters value the option writes; null for the options of the service itself.
  const config::OptionalValue* value = nullptr;
};

// The words are compared exactly, so "Auto" is refused. Fail does not return, which is why no
// return follows it.
StartType ParseStartType(const Reading& r) {
  if (r.argument == L"auto") return StartType::Auto;
  if (r.argument == L"delayed") return StartType::Delayed;
  if (r.argument == L"demand") return StartType::Demand;
  if (r.argument == L"disabled") return StartType::Disabled;
  r.Fail(Text("--start takes auto, delayed, demand or disabled, not '%1'", r.argument));
}

// The optional value --clear names: by its option's spelling without dashes, or by its own name
// ("env" names the program's environment, the value that --env writes).
const config::OptionalValue* ValueForClear(const std::wstring& name) {
  // This is the named row, not its copy in kOptionalValues, so settings must be matched by name
  // (IsFor, Names) and not by address.
  if (name == L"env") return &config::kProgramEnvironment;
  for (const auto& value : config::kOptionalValues) {
    // The option's spelling must match exactly, the value's own name in any case: for
    // HealthIntervalSeconds both "health-interval" and "healthintervalseconds" are found.
    if (OptionFor(value) == L"--" + name || _wcsicmp(value.Name, name.c_str()) == 0) return &value;
  }
  return nullptr;
}

// Dependencies belong to the service and are no Parameters value, so they take a path of their
// own; the other names become a ValueSetting with Clear set.
void ReadClear(Reading& r) {
  if (r.argument == L"depends-on") {
    // Catches --depends-on given before; the opposite order is caught in that option's own row
    // through clear_dependencies. Clearing twice passes, since the list is then still empty.
    if (r.command.depends_on && !r.command.depends_on->empty())
      r.Fail(L"--depends-on and --clear depends-on exclude each other");
    r.clear_dependencies = true;
    // Present but empty means "remove them all", while nullopt would leave the dependencies
    // unchanged.
    r.command.depends_on.emplace();
    return;
  }
  const config::OptionalValue* target = ValueForClear(r.argument);
  if (!target) r.Fail(Text("--clear names no optional value: '%1'", r.argument));
  ValueSetting clear;
  clear.Value = target;
  clear.Clear = true;
  r.command.values.push_back(std::move(clear));
}

// A Parameters value: a switch alone turns its behaviour on (--clear turns it off again), a
// number is checked against its range, a text must not be empty.
void ReadValue(Reading& r, const config::OptionalValue& value) {
  ValueSetting setting;
  // The setting keeps a pointer to the row, so callers must pass a row that outlives the command,
  // not a temporary one.
  setting.Value = &value;
  if (value.Kind == config::ValueKind::Switch) {
    // A bare switch counts as 1. With "=VALUE" the text must be a number, so an empty value after
    // the "=" fails in Number.
    setting.Number = r.inline_value ? r.Number(*r.inline_value) : 1;
  } else if (value.Kind == config::ValueKind::Number) {
    setting.Number = r.Number(r.argument);
  } else if (value.Kind == config::ValueKind::Checked) {
    setting.Text = r.argument;  // as the host will read it: checked whole, nothing trimmed
    // Check answers with the text of the problem, and an empty answer means the value is accepted.
    const std::wstring problem = value.Check(setting.Text);
    if (!problem.empty())
      r.Fail(Text("%1 '%2' %3%4", r.option, setting.Text, problem,
                  r.verb == Verb::Set && setting.Text.empty() ? L" (--clear removes it)" : L""));
  } else {
    setting.Text = r.argument;
    const bool command_line = value.Kind == config::ValueKind::CommandLine;
    // Blanks alone count as empty, but a text with something in it is stored as given, including
    // blanks around it.
    if (setting.Text.find_first_not_of(L" \t") == std::wstring::npos)
      r.Fail(Text("%1 needs a %2%3", r.option, command_line ? L"command line" : L"path",
                  r.verb == Verb::Set ? L" (--clear removes it)" : L""));
  }
  // Both kinds have their number by now, so one range check serves them; a switch given a number
  // goes through it too.
  if (value.Kind == config::ValueKind::Switch || value.Kind == config::ValueKind::Number) {
    const std::wstring problem = config::CheckNumber(value, setting.Number);
    if (!problem.empty()) r.Fail(Text("%1 %2", r.option, problem));
  }
  // Appended without looking for an earlier setting of the same value: an option given twice
  // leaves two entries, in the order given.
  r.command.values.push_back(std::move(setting));
}

// The options of the service itself and of the tool's verbs.
constexpr OptionRow kOwnOptions[] = {
      {L"--wait", kWaits, Takes::Value,
       [](Reading& r) {
         r.command.wait_seconds = r.Number(r.argument);
         // An explicit --wait 30 equals the default, so the number alone could not show that the
         // option was given.
         r.command.wait_given = true;
       }},
      {L"--json", kReports, Takes::Nothing, [](Reading& r) { r.command.json = true; }},
      {L"--last", Bit(Verb::Events), Takes::Value,
       [](Reading& r) {
         r.command.last_events = r.Number(r.argument);
         if (r.command.last_events == 0) r.Fail(L"--last takes a number from 1 on");
       }},
      {L"--no-event-log", kInstall, Takes::Nothing,
       [](Reading& r) { r.command.no_event_log = true; }},
      {L"--no-stop-ctrl-c", kInstall, Takes::Nothing,
       [](Reading& r) { r.command.no_stop_ctrl_c = true; }},
      {L"--no-stop-process-tree", kInstall, Takes::Nothing,
       [](Reading& r) { r.command.no_stop_process_tree = true; }},
      {L"--all", Bit(Verb::Export), Takes::Nothing, [](Reading& r) { r.command.all = true; }},
      {L"--what-if", Bit(Verb::Apply), Takes::Nothing,
       [](Reading& r) { r.command.what_if = true; }},
      {L"--display-name", kConfigures, Takes::Value,
       [](Reading& r) { r.command.display_name = r.argument; }},
      {L"--description", kConfigures, Takes::Value,
       [](Reading& r) { r.command.description = r.argument; }},
      {L"--account", kConfigures, Takes::Value,
       [](Reading& r) {
         // Refused here, whereas --display-name and --description accept an empty text, which is
         // stored as a given value and counts as a change.
         if (r.argument.empty()) r.Fail(L"--account needs an account name");
         r.command.account = r.argument;
       }},
      {L"--keep", Bit(Verb::Selftest), Takes::Nothing, [](Reading& r) { r.command.keep = true; }},
      {L"--host", kConfigures | Bit(Verb::Selftest), Takes::Value,
       [](Reading& r) {
         if (r.argument.empty()) r.Fail(L"--host needs a path");
         r.command.host = r.argument;
       }},
      {L"--start", kConfigures, Takes::Value,
       [](Reading& r) { r.command.start_type = ParseStartType(r); }},
      {L"--restart-delay", kConfigures, Takes::Value,
       [](Reading& r) { r.command.restart_delay = r.Number(r.argument); }},
      {L"--no-restart", kConfigures, Takes::Nothing,
       [](Reading& r) { r.command.no_restart = true; }},
      {L"--preshutdown-timeout", kConfigures, Takes::Value,
       [](Reading& r) {
         r.command.preshutdown_timeout = r.Number(r.argument);
         // The option is optional in the command, so 0 is not needed to mean "not given" and is
         // refused outright.
         if (*r.command.preshutdown_timeout == 0)
           r.Fail(Text("%1 takes milliseconds above 0", r.option));
       }},
      {L"--no-preshutdown", kConfigures, Takes::Nothing,
       [](Reading& r) {
         // The row admits set as well, so that set reaches this message with its hint instead of
         // the plain "unknown option" from ReadOptions.
         if (r.verb != Verb::Install)
           r.Fail(L"unknown option --no-preshutdown (--clear stop-on-preshutdown turns it off)");
         r.command.no_preshutdown = true;
       }},
      {L"--env", kConfigures, Takes::Value,
       [](Reading& r) {
         // The first "=" ends the name: "A=B=C" names A, "A=" passes, and "=B" is refused because
         // its name is empty.
         const size_t equals = r.argument.find(L'=');
         if (equals == std::wstring::npos || equals == 0)
           r.Fail(Text("--env takes NAME=VALUE (NAME= removes NAME), not '%1'", r.argument));
         // Kept whole, not split, and in the order given.
         r.command.env.push_back(r.argument);
       }},
      {L"--unset-env", kSet, Takes::Value,
       [](Reading& r) {
         if (r.argument.empty() || r.argument.find(L'=') != std::wstring::npos)
           r.Fail(Text("--unset-env takes a variable's NAME, not '%1'", r.argument));
         r.command.unset_env.push_back(r.argument);
       }},
      {L"--depends-on", kConfigures, Takes::Value,
       [](Reading& r) {
         // One condition covers two faults, and the message is chosen by testing the argument
         // again.
         if (r.argument.empty() || r.clear_dependencies)
           r.Fail(r.argument.empty() ? L"--depends-on needs a service name"
                                     : L"--depends-on and --clear depends-on exclude each other");
         // The list comes into being with the first name; further --depends-on options add to it.
         if (!r.command.depends_on) r.command.depends_on.emplace();
         r.command.depends_on->push_back(r.argument);
       }},
      {L"--clear", kSet, Takes::Value, ReadClear},
};

// A Parameters value has an option when it is no list (lists have options of their own: --env).
bool HasOption(const config::OptionalValue& value) {
  return value.Kind != config::ValueKind::TextList;
}

// The option's row: one of the tool's own, else the one of a Parameters value.
std::optional<OptionRow> FindOption(const std::wstring& name) {
  // The tool's own rows are searched first, so one of them would win over a Parameters value with
  // the same spelling.
  for (const auto& row : kOwnOptions)
    if (name == row.name) return row;
  // These rows are built on the spot, which is why the function returns a copy and not a pointer.
  // The name stays empty because the caller already has it.
  for (const auto& value : config::kOptionalValues)
    if (HasOption(value) && OptionFor(value) == name)
      return OptionRow{L"", kConfigures,
                       value.Kind == config::ValueKind::Switch ? Takes::Optional : Takes::Value,
                       nullptr, &value};
  return std::nullopt;
}

}  // namespace

std::optional<DWORD> ParseNumber(const std::wstring& text) {
  // 4294967295 has ten digits, so longer texts are refused before any arithmetic and the sum
  // cannot overflow 64 bits. Leading zeros count: eleven digits fail even when the number is
  // small.
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long long number = 0;
  for (wchar_t unit : text) {
    if (unit < L'0' || unit > L'9') return std::nullopt;
    number = number * 10 + (unit - L'0');
  }
  // Ten digits can still be too many: 4294967296 gets this far and is refused here.
  if (number > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<DWORD>(number);
}

// Returns a literal from the table, so the pointer stays valid and is never null.
const wchar_t* VerbName(Verb verb) {
  for (const auto& entry : kVerbs)
    if (entry.verb == verb) return entry.name;
  return L"";
}

// Values whose option leaves out a unit or a word of the name, as an administrator types it.
struct ShortOption {
  const wchar_t* value;
  const wchar_t* option;
};
// The names must match the values' names exactly; otherwise OptionFor falls back to the derived
// spelling, and MemoryLimitMB would become --memory-limit-m-b.
constexpr ShortOption kShortOptions[] = {
    {L"HealthIntervalSeconds", L"--health-interval"},
    {L"HealthTimeoutSeconds", L"--health-timeout"},
    {L"MemoryLimitMB", L"--memory-limit"},
    {L"StartGateCommand", L"--start-gate"},
    {L"StartGateTimeoutSeconds", L"--start-gate-timeout"},
    {L"ProcessPriority", L"--priority"},
    {L"ProcessAffinity", L"--affinity"},
    {L"ProgramRestartResetSeconds", L"--program-restart-reset"},
    {L"HookTimeoutSeconds", L"--hook-timeout"}};

// Parsing, --clear, messages and MemberFor all go through this, so changing a spelling here
// changes the options and the document members together.
std::wstring OptionFor(const config::OptionalValue& value) {
  for (const auto& short_option : kShortOptions)
    if (std::wstring_view(short_option.value) == value.Name) return short_option.option;
  std::wstring option = L"--";
  for (const wchar_t* unit = value.Name; *unit; ++unit) {
    // The first letter gets no dash of its own, because the option already starts with two.
    if (std::iswupper(*unit) && unit != value.Name) option += L'-';
    option += static_cast<wchar_t>(std::towlower(*unit));
  }
  return option;  // each capital starts a word: StopCtrlC is --stop-ctrl-c
}

// Built from the option and not from the value's name, so short spellings carry over:
// --health-interval gives healthInterval.
std::wstring MemberFor(const config::OptionalValue& value) {
  const std::wstring option = OptionFor(value);
  std::wstring member;
  bool capital = false;
  // Starts behind the leading "--", which would otherwise make the first letter a capital.
  for (size_t at = 2; at < option.size(); ++at) {
    if (option[at] == L'-') {
      capital = true;
      continue;
    }
    member += capital ? static_cast<wchar_t>(std::towupper(option[at])) : option[at];
    capital = false;
  }
  return member;  // --stop-ctrl-c is stopCtrlC
}

// The pointers lead into config::kOptionalValues itself, so the caller owns nothing and frees
// nothing.
std::vector<const config::OptionalValue*> ValuesWithOptions() {
  std::vector<const config::OptionalValue*> values;
  for (const auto& value : config::kOptionalValues)
    if (HasOption(value)) values.push_back(&value);
  return values;
}

// Needs a setting whose Value is set; IsFor also takes one without.
bool Names(const ValueSetting& setting, const config::OptionalValue& value) {
  return std::wstring_view(setting.Value->Name) == value.Name;
}

// A present but empty depends_on counts, so "--clear depends-on" alone is a change. The switches
// that only install accepts are left out, since set cannot give them.
bool ChangesSomething(const Command& c) {
  return c.display_name || c.description || c.account || c.host || c.start_type ||
         c.restart_delay || c.no_restart || !c.values.empty() || !c.program.empty() ||
         c.preshutdown_timeout || !c.env.empty() || !c.unset_env.empty() || c.depends_on;
}

namespace {

// Reads the options from arguments[at] on into the command; the other words go to positional.
void ReadOptions(Command& command, const std::vector<std::wstring>& arguments, size_t at,
                 std::vector<std::wstring>& positional) {
  const Verb verb = command.verb;
  bool clear_dependencies = false;
  while (at < arguments.size()) {
    std::wstring option = arguments[at++];
    // Ends the walk at once: later words stay unread and the exclusion checks are skipped, so
    // callers must look at command.help before using the rest. Faults in earlier words have
    // already been thrown.
    if (option == L"--help" || option == L"-h" || option == L"/?") {
      command.help = true;
      return;
    }
    if (option == L"--") {
      if (!Configures(verb)) Usage(verb, L"takes no program");
      // Everything behind "--" goes to the program untouched, even words that look like options,
      // such as --help.
      command.program.assign(arguments.begin() + at, arguments.end());
      if (command.program.empty()) Usage(verb, L"the program is missing after '--'");
      // Only the program itself must not be empty; empty arguments after it are kept.
      if (command.program[0].empty()) Usage(verb, L"the program path is empty");
      // Leaves the loop but not the function, so the exclusion checks below still run.
      break;
    }
    // A word with a single dash is no option here, which lets apply receive "-" as its file.
    // Positional words may stand between options.
    if (option.rfind(L"--", 0) != 0) {
      positional.push_back(option);
      continue;
    }
    Reading reading{command, verb, option, std::nullopt, {}, clear_dependencies};
    // Cut at the first "=", so --env=A=B becomes the option --env with the value A=B.
    if (const size_t equals = option.find(L'='); equals != std::wstring::npos) {
      reading.inline_value = option.substr(equals + 1);
      reading.option.resize(equals);
    }
    const std::optional<OptionRow> row = FindOption(reading.option);
    // Three cases share one message: no such option, an option of another verb, and "=VALUE" on an
    // option that takes none.
    if (!row || (row->verbs & Bit(verb)) == 0 ||
        (row->takes == Takes::Nothing && reading.inline_value))
      Usage(verb, Text("unknown option %1", reading.option));
    if (row->takes == Takes::Value) {
      // A value behind "=" is used even when empty, and the next word is then left alone.
      if (reading.inline_value) {
        reading.argument = *reading.inline_value;
      } else {
        if (at >= arguments.size()) Usage(verb, Text("%1 needs a value", reading.option));
        // The next word is taken whatever it looks like, even when it starts with "--".
        reading.argument = arguments[at++];
      }
    }
    if (row->value)
      ReadValue(reading, *row->value);
    else
      row->read(reading);
  }

  // A value given and declined at once.
  const struct {
    bool declined;
    const config::OptionalValue& value;
    const wchar_t* option;
  } declinable[] = {{command.no_event_log, config::kEventLog, L"--no-event-log"},
                    {command.no_stop_ctrl_c, config::kStopCtrlC, L"--no-stop-ctrl-c"},
                    {command.no_stop_process_tree, config::kStopProcessTree,
                     L"--no-stop-process-tree"},
                    {command.no_preshutdown, config::kStopOnPreshutdown, L"--no-preshutdown"}};
  // Compared after the walk, so either order is caught. What the option was set to does not
  // matter: naming it together with its declining form is enough.
  for (const auto& pair : declinable)
    for (const auto& setting : command.values)
      if (pair.declined && IsFor(setting, pair.value))
        Usage(verb, Text("%1 and %2 exclude each other", OptionFor(pair.value), pair.option));
  if (command.restart_delay && command.no_restart)
    Usage(verb, L"--restart-delay and --no-restart exclude each other");
  if (command.preshutdown_timeout && command.no_preshutdown)
    Usage(verb, L"--preshutdown-timeout and --no-preshutdown exclude each other");
}

}  // namespace

// As the verb is install, set's own options (--clear, --unset-env) are refused. The service name
// is stored as passed, without the test for "\" and "/" that ParseCommand makes.
Command ParseServiceOptions(const std::wstring& service,
                            const std::vector<std::wstring>& options) {
  Command command;
  command.verb = Verb::Install;
  command.service = service;
  std::vector<std::wstring> positional;
  ReadOptions(command, options, 0, positional);
  // --help would have stopped the walk early and left a half-read command, so it is treated as an
  // unexpected word. The other help spellings are also reported as --help.
  if (!positional.empty() || command.help)
    Usage(Verb::Install,
          Text("unexpected '%1'",
               positional.empty() ? std::wstring_view(L"--help") : positional[0]));
  return command;
}

Command ParseCommand(const std::vector<std::wstring>& arguments) {
  Command command;
  if (arguments.empty()) throw UsageError(L"no command given (see vexKeplowctl --help)");
  bool known = false;
  // Spellings are compared exactly and are all different, so at most one entry matches and the
  // loop need not stop early.
  for (const auto& entry : kVerbs) {
    if (arguments[0] == entry.name) {
      command.verb = entry.verb;
      known = true;
    }
  }
  if (!known)
    throw UsageError(Text("unknown command '%1' (see vexKeplowctl --help)", arguments[0]));
  const Verb verb = command.verb;
  // Returns before the remaining words are read, so whatever follows help or --version is ignored.
  if (verb == Verb::Help || verb == Verb::Version) return command;

  std::vector<std::wstring> positional;
  ReadOptions(command, arguments, 1, positional);
  // Stands before the checks for missing words, so "install --help" works without a name or a
  // program.
  if (command.help) return command;
  if (verb == Verb::Export) {
    // Exactly one of the two must be given. --all with names compares true with false, neither
    // compares false with true, and both are errors.
    if (command.all != positional.empty())
      Usage(verb, command.all ? L"--all and service names exclude each other"
                              : L"name the services, or --all");
    for (const auto& name : positional)
      if (name.find_first_of(L"\\/") != std::wstring::npos)
        Usage(verb, L"a service name cannot hold '\\' or '/'");
    command.services = positional;
    return command;
  }
  if (verb == Verb::Apply) {
    // Fails for none and for more than one; with several, the second is the one reported.
    if (positional.size() != 1)
      Usage(verb, positional.empty() ? L"the file is missing (- reads standard input)"
                                     : Text("unexpected '%1'", positional[1]));
    command.file = positional[0];
    return command;
  }
  // export and apply have returned by now, so of the verbs left only list and selftest take no
  // name.
  const bool needs_service = verb != Verb::List && verb != Verb::Selftest;
  if (!needs_service && !positional.empty()) Usage(verb, L"takes no service name");
  if (needs_service) {
    if (positional.empty()) Usage(verb, L"the service name is missing");
    if (positional.size() > 1)
      Usage(verb, Text("unexpected '%1'%2", positional[1],
                       Configures(verb) ? L" (the program goes after '--')" : L""));
    command.service = positional[0];
    if (command.service.find_first_of(L"\\/") != std::wstring::npos)
      Usage(verb, L"a service name cannot hold '\\' or '/'");
  }
  // set may leave the program out, and it then counts as unchanged.
  if (verb == Verb::Install && command.program.empty())
    Usage(verb, L"the program is missing: install NAME [options] -- PROGRAM [ARGUMENTS...]");
  if (verb == Verb::Set && !ChangesSomething(command)) Usage(verb, L"nothing to change");
  return command;
}

}  // namespace ctl
