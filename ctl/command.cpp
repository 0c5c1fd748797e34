/*
 * Turns the argument list into a Command in one pass from left to right, then checks what only the
 * whole line can tell. ParseCommand finds the verb first, because the verb decides which options
 * are known. Names without dashes are collected on the way and judged at the end. Options for
 * optional values are not spelled out here: OptionFor derives each spelling from the value's name,
 * and ValueForOption and ValueForClear search launch::kOptionalValues by it. Bad input ends in a
 * UsageError, so a caller never receives a Command that failed a check.
 */
#include "ctl/command.h"

#include <cwctype>

#include "ctl/failure.h"

namespace ctl {

namespace {

struct VerbEntry {
  const wchar_t* name;
  Verb verb;
};
// Several spellings may share a verb. VerbName returns the first match, so the spelling meant for
// messages must stand before its aliases: "help" before "--help", "-h" and "/?".
constexpr VerbEntry kVerbs[] = {
    {L"install", Verb::Install}, {L"set", Verb::Set},          {L"show", Verb::Show},
    {L"status", Verb::Status},   {L"start", Verb::Start},      {L"stop", Verb::Stop},
    {L"restart", Verb::Restart}, {L"remove", Verb::Remove},    {L"list", Verb::List},
    {L"events", Verb::Events},   {L"selftest", Verb::Selftest},
    {L"help", Verb::Help},       {L"--help", Verb::Help},      {L"-h", Verb::Help},
    {L"/?", Verb::Help},         {L"--version", Verb::Version}};

bool Configures(Verb verb) { return verb == Verb::Install || verb == Verb::Set; }
bool Reports(Verb verb) {
  return verb == Verb::Show || verb == Verb::Status || verb == Verb::List || verb == Verb::Selftest;
}
bool Waits(Verb verb) {
  return verb == Verb::Start || verb == Verb::Stop || verb == Verb::Restart || verb == Verb::Remove;
}

// Throws on every path, which lets callers use a checked optional right after the call and lets
// ParseStartType end without a return. A message reads "set: nothing to change (see vexKeplowctl
// set --help)".
[[noreturn]] void Usage(Verb verb, const std::wstring& text) {
  throw UsageError(std::wstring(VerbName(verb)) + L": " + text + L" (see vexKeplowctl " +
                   VerbName(verb) + L" --help)");
}

// Lists have options of their own (--env), not the generic one.
const launch::OptionalValue* ValueForOption(const std::wstring& option) {
  // A null result is no error yet: ParseCommand reports the option as unknown when nothing else
  // has matched it.
  for (const auto& value : launch::kOptionalValues)
    if (value.Kind != launch::ValueKind::TextList && OptionFor(value) == option) return &value;
  return nullptr;
}

// The optional value --clear names: by its option's spelling without dashes, or by its own name
// ("env" names the program's environment, the value that --env writes).
const launch::OptionalValue* ValueForClear(const std::wstring& name) {
  if (name == L"env") return &launch::kProgramEnvironment;
  for (const auto& value : launch::kOptionalValues) {
    // For a value named HealthIntervalSeconds, "health-interval" matches through its option and
    // "healthintervalseconds" through its name. Only the name is compared without regard to case.
    // Unlike ValueForOption, this search does not skip lists.
    if (OptionFor(value) == L"--" + name || _wcsicmp(value.Name, name.c_str()) == 0) return &value;
  }
  return nullptr;
}

StartType ParseStartType(Verb verb, const std::wstring& text) {
  if (text == L"auto") return StartType::Auto;
  if (text == L"delayed") return StartType::Delayed;
  if (text == L"demand") return StartType::Demand;
  if (text == L"disabled") return StartType::Disabled;
  Usage(verb, L"--start takes auto, delayed, demand or disabled, not '" + text + L"'");
}

}  // namespace

// Decimal digits only: a sign, a space or an empty text gives nullopt. Ten digits reach at most
// 9999999999, which cannot overflow the 64-bit sum, so one range check at the end is enough:
// 4294967295 passes, 4294967296 does not. The length limit counts leading zeros too.
std::optional<DWORD> ParseNumber(const std::wstring& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long long number = 0;
  for (wchar_t unit : text) {
    if (unit < L'0' || unit > L'9') return std::nullopt;
    number = number * 10 + (unit - L'0');
  }
  if (number > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<DWORD>(number);
}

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
// The general rule would split a unit written in capitals letter by letter: MemoryLimitMB would
// become --memory-limit-m-b. OptionFor looks here first, so an entry replaces the derived spelling
// and does not add a second one.
constexpr ShortOption kShortOptions[] = {
    {L"HealthIntervalSeconds", L"--health-interval"},
    {L"HealthTimeoutSeconds", L"--health-timeout"},
    {L"MemoryLimitMB", L"--memory-limit"},
    {L"StartGateCommand", L"--start-gate"},
    {L"StartGateTimeoutSeconds", L"--start-gate-timeout"}};

std::wstring OptionFor(const launch::OptionalValue& value) {
  for (const auto& short_option : kShortOptions)
    if (std::wstring_view(short_option.value) == value.Name) return short_option.option;
  std::wstring option = L"--";
  for (const wchar_t* unit = value.Name; *unit; ++unit) {
    // The first letter gets no dash of its own, since "--" already stands before it.
    if (std::iswupper(*unit) && unit != value.Name) option += L'-';
    option += static_cast<wchar_t>(std::towlower(*unit));
  }
  return option;  // each capital starts a word: StopCtrlC is --stop-ctrl-c
}

bool Names(const ValueSetting& setting, const launch::OptionalValue& value) {
  // Compares the characters of the names, not the pointers, so two separate objects for the same
  // value still match.
  return std::wstring_view(setting.Value->Name) == value.Name;
}

// An option that set accepts must be counted here, or giving it alone is refused as "nothing to
// change". The fields no_event_log and no_preshutdown are left out because only install accepts
// them. For depends_on the optional is tested, not the list, so clearing the dependencies counts
// as a change.
bool ChangesSomething(const Command& c) {
  return c.display_name || c.description || c.account || c.host || c.start_type ||
         c.restart_delay || c.no_restart || !c.values.empty() || !c.program.empty() ||
         c.preshutdown_timeout || !c.env.empty() || !c.unset_env.empty() || c.depends_on;
}

Command ParseCommand(const std::vector<std::wstring>& arguments) {
  Command command;
  if (arguments.empty()) throw UsageError(L"no command given (see vexKeplowctl --help)");
  bool known = false;
  for (const auto& entry : kVerbs) {
    if (arguments[0] == entry.name) {
      command.verb = entry.verb;
      known = true;
    }
  }
  if (!known)
    throw UsageError(L"unknown command '" + arguments[0] + L"' (see vexKeplowctl --help)");
  const Verb verb = command.verb;
  // These two leave the remaining arguments unread, so nothing after them can be an error.
  if (verb == Verb::Help || verb == Verb::Version) return command;

  size_t at = 1;
  std::vector<std::wstring> positional;
  bool clear_dependencies = false;
  while (at < arguments.size()) {
    std::wstring option = arguments[at++];
    // Returns before the checks after the loop, so "install --help" needs neither a name nor a
    // program. The service stays empty even when a name came earlier; a caller must test help
    // before using it.
    if (option == L"--help" || option == L"-h" || option == L"/?") {
      command.help = true;
      return command;
    }
    // Must come before the test for options and the split at '=': everything after "--" belongs to
    // the program and is taken as it stands, even when it looks like an option of this tool.
    if (option == L"--") {
      if (verb != Verb::Install && verb != Verb::Set) Usage(verb, L"takes no program");
      command.program.assign(arguments.begin() + at, arguments.end());
      if (command.program.empty()) Usage(verb, L"the program is missing after '--'");
      if (command.program[0].empty()) Usage(verb, L"the program path is empty");
      break;
    }
    if (option.rfind(L"--", 0) != 0) {
      positional.push_back(option);
      continue;
    }
    // --option=value or --option value
    std::optional<std::wstring> inline_value;
    // Splits at the first '=' only, so --env=NAME=VALUE leaves "NAME=VALUE" as the value.
    // "--description=" gives an empty value, which is different from none.
    if (const size_t equals = option.find(L'='); equals != std::wstring::npos) {
      inline_value = option.substr(equals + 1);
      option.resize(equals);
    }
    // Without an inline value this consumes the next argument, whatever it looks like, so each
    // option may call it only once.
    auto value = [&]() -> std::wstring {
      if (inline_value) return *inline_value;
      if (at >= arguments.size()) Usage(verb, option + L" needs a value");
      return arguments[at++];
    };
    auto number = [&](const std::wstring& text) {
      const auto parsed = ParseNumber(text);
      if (!parsed) Usage(verb, option + L" takes a number, not '" + text + L"'");
      return *parsed;
    };

    if (Waits(verb) && option == L"--wait") {
      command.wait_seconds = number(value());
      // Tells an explicit --wait 30 from the default of 30 seconds, which the number alone cannot.
      command.wait_given = true;
      continue;
    }
    if (Reports(verb) && option == L"--json" && !inline_value) {
      command.json = true;
      continue;
    }
    if (verb == Verb::Events && option == L"--last") {
      command.last_events = number(value());
      if (command.last_events == 0) Usage(verb, L"--last takes a number from 1 on");
      continue;
    }
    if (verb == Verb::Install && option == L"--no-event-log") {
      command.no_event_log = true;
      continue;
    }
    if (verb == Verb::Selftest && option == L"--keep" && !inline_value) {
      command.keep = true;
      continue;
    }
    if (verb == Verb::Selftest && option == L"--host") {
      command.host = value();
      if (command.host->empty()) Usage(verb, L"--host needs a path");
      continue;
    }
    // Every option of the other verbs has been handled above. What is left belongs to install and
    // set, so for any other verb it is unknown.
    if (!Configures(verb)) Usage(verb, L"unknown option " + option);

    if (option == L"--display-name") {
      command.display_name = value();
    } else if (option == L"--description") {
      command.description = value();
    } else if (option == L"--account") {
      command.account = value();
      if (command.account->empty()) Usage(verb, L"--account needs an account name");
    } else if (option == L"--host") {
      command.host = value();
      if (command.host->empty()) Usage(verb, L"--host needs a path");
    } else if (option == L"--start") {
      command.start_type = ParseStartType(verb, value());
    } else if (option == L"--restart-delay") {
      command.restart_delay = number(value());
    } else if (option == L"--no-restart") {
      command.no_restart = true;
    } else if (option == L"--preshutdown-timeout") {
      command.preshutdown_timeout = number(value());
      if (*command.preshutdown_timeout == 0) Usage(verb, option + L" takes milliseconds above 0");
    } else if (option == L"--no-preshutdown") {
      if (verb != Verb::Install)
        Usage(verb, L"unknown option --no-preshutdown (--clear stop-on-preshutdown turns it off)");
      command.no_preshutdown = true;
    } else if (option == L"--env") {
      const std::wstring entry = value();
      // The first '=' ends the name, so A=b=c sets A to "b=c". The entry is stored whole, not
      // split.
      const size_t equals = entry.find(L'=');
      if (equals == std::wstring::npos || equals == 0)
        Usage(verb, L"--env takes NAME=VALUE (NAME= removes NAME), not '" + entry + L"'");
      command.env.push_back(entry);
    } else if (option == L"--unset-env" && verb == Verb::Set) {
      const std::wstring name = value();
      if (name.empty() || name.find(L'=') != std::wstring::npos)
        Usage(verb, L"--unset-env takes a variable's NAME, not '" + name + L"'");
      command.unset_env.push_back(name);
    } else if (option == L"--depends-on") {
      const std::wstring name = value();
      // The flag is needed because --clear depends-on leaves a present but empty list, which the
      // list alone would not tell from a fresh one. The two options are refused in either order:
      // here by the flag, under --clear by the list that already holds names.
      if (name.empty() || clear_dependencies)
        Usage(verb, name.empty() ? L"--depends-on needs a service name"
                                 : L"--depends-on and --clear depends-on exclude each other");
      if (!command.depends_on) command.depends_on.emplace();
      command.depends_on->push_back(name);
    } else if (option == L"--clear") {
      if (verb != Verb::Set) Usage(verb, L"unknown option --clear");
      const std::wstring name = value();
      if (name == L"depends-on") {
        if (command.depends_on && !command.depends_on->empty())
          Usage(verb, L"--depends-on and --clear depends-on exclude each other");
        clear_dependencies = true;
        command.depends_on.emplace();
        continue;
      }
      const launch::OptionalValue* target = ValueForClear(name);
      if (!target) Usage(verb, L"--clear names no optional value: '" + name + L"'");
      ValueSetting clear;
      clear.Value = target;
      clear.Clear = true;
      command.values.push_back(std::move(clear));
    } else if (const launch::OptionalValue* target = ValueForOption(option)) {
      ValueSetting setting;
      setting.Value = target;
      // A switch reads a number only from the inline form. In "--event-log 0" the 0 is not its
      // value but the next argument, and is collected as a positional.
      if (target->Kind == launch::ValueKind::Switch) {
        // A switch alone turns the behaviour on; --clear turns it off again.
        setting.Number = inline_value ? number(*inline_value) : 1;
      } else if (target->Kind == launch::ValueKind::Number) {
        setting.Number = number(value());
      } else {
        setting.Text = value();
        const bool command_line = target->Kind == launch::ValueKind::CommandLine;
        if (setting.Text.find_first_not_of(L" \t") == std::wstring::npos)
          Usage(verb, option + (command_line ? L" needs a command line" : L" needs a path") +
                          (verb == Verb::Set ? L" (--clear removes it)" : L""));
      }
      if (target->Kind == launch::ValueKind::Switch || target->Kind == launch::ValueKind::Number) {
        // CheckNumber returns the text of the problem, empty when there is none. Switches pass
        // through it as well, because --event-log=7 can bring in a number too.
        const std::wstring problem = launch::CheckNumber(*target, setting.Number);
        if (!problem.empty()) Usage(verb, option + L" " + problem);
      }
      command.values.push_back(std::move(setting));
    } else {
      Usage(verb, L"unknown option " + option);
    }
  }

  // Exclusions are checked after the loop, so the order in which the options were typed does not
  // matter.
  if (command.no_event_log)
    for (const auto& setting : command.values)
      if (Names(setting, launch::kEventLog))
        Usage(verb, L"--event-log and --no-event-log exclude each other");
  if (command.restart_delay && command.no_restart)
    Usage(verb, L"--restart-delay and --no-restart exclude each other");
  if (command.preshutdown_timeout && command.no_preshutdown)
    Usage(verb, L"--preshutdown-timeout and --no-preshutdown exclude each other");
  for (const auto& setting : command.values)
    if (command.no_preshutdown && IsFor(setting, launch::kStopOnPreshutdown))
      Usage(verb, L"--stop-on-preshutdown and --no-preshutdown exclude each other");
  const bool needs_service = verb != Verb::List && verb != Verb::Selftest;
  if (!needs_service && !positional.empty()) Usage(verb, L"takes no service name");
  if (needs_service) {
    if (positional.empty()) Usage(verb, L"the service name is missing");
    // The usual cause for install is a forgotten "--": in "install NAME app.exe" the program lands
    // here as the second positional, hence the hint for the verbs that take a program.
    if (positional.size() > 1)
      Usage(verb, L"unexpected '" + positional[1] + L"'" +
                      (Configures(verb) ? L" (the program goes after '--')" : L""));
    command.service = positional[0];
    // The name becomes one component of registry paths, as in EventSourceKeyPath, where a
    // backslash would lead into a subkey.
    if (command.service.find_first_of(L"\\/") != std::wstring::npos)
      Usage(verb, L"a service name cannot hold '\\' or '/'");
  }
  if (verb == Verb::Install && command.program.empty())
    Usage(verb, L"the program is missing: install NAME [options] -- PROGRAM [ARGUMENTS...]");
  if (verb == Verb::Set && !ChangesSomething(command)) Usage(verb, L"nothing to change");
  return command;
}

}  // namespace ctl
