/*
 * Moves a service's settings between three forms: the installed service, a Command and a JSON
 * document. ReadServiceCommand gathers what the SCM and the registry hold into an install Command,
 * and DocumentFor writes such a Command as JSON. CommandFromDocument goes the other way: it turns
 * members into command-line options and runs them through the option parser, so that a document
 * obeys the command line's rules. CompareDocuments lists the members that differ, and
 * SetCommandFor cuts a full Command down to those. A row added to kSettingMembers needs its
 * counterpart in DocumentFor and SetCommandFor, and in kKeptWhenLeftOut if leaving it out means no
 * change.
 */
#include "ctl/service/service_document.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "ctl/service/configuration_check.h"
#include "ctl/service/configure.h"
#include "ctl/service/program_path.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/output.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/service.h"
#include "ctl/service/shutdown_window.h"
#include "config/command_line.h"
#include "config/parameters_key.h"
#include "platform/admin_api.h"
#include "platform/number_text.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

constexpr struct {
  StartType type;
  const wchar_t* word;
} kStartWords[] = {{StartType::Auto, L"auto"},
                   {StartType::Delayed, L"delayed"},
                   {StartType::Demand, L"demand"},
                   {StartType::Disabled, L"disabled"}};

// The SCM stores a delayed start as an automatic one plus a separate flag, so only
// SERVICE_AUTO_START needs the second query. A nullopt result leaves startType out of the
// document.
std::optional<StartType> StoredStartType(SC_HANDLE service, DWORD code) {
  if (code == SERVICE_DEMAND_START) return StartType::Demand;
  if (code == SERVICE_DISABLED) return StartType::Disabled;
  if (code != SERVICE_AUTO_START) return std::nullopt;  // boot and system: no host's service
  DWORD error = 0;
  const auto info = QueryConfig2(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, error);
  // A system without the delayed start (124) starts the service without delay.
  if (!info && error != ERROR_INVALID_LEVEL) FailWith(error, L"cannot read the delayed start");
  const bool delayed =
      info && reinterpret_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(info->data())
                  ->fDelayedAutostart;
  return delayed ? StartType::Delayed : StartType::Auto;
}

// Only the recovery that install and set write can be written back: one restart action with
// the daily reset, or none. Any other, or one that cannot be read, is left out.
void ReadRecovery(SC_HANDLE service, Command& command) {
  DWORD error = 0;
  const auto info = QueryConfig2(service, SERVICE_CONFIG_FAILURE_ACTIONS, error);
  // With neither recovery field set, DocumentFor writes no recovery member, and a wanted document
  // that names one then counts as a change.
  if (!info) return;
  const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(info->data());
  if (actions->cActions == 0) {
    command.no_restart = true;
  } else if (actions->cActions == 1 && actions->lpsaActions[0].Type == SC_ACTION_RESTART &&
             actions->dwResetPeriod == kResetPeriodSeconds) {
    command.restart_delay = actions->lpsaActions[0].Delay;
  }
}

// The problem continues the sentence "the value NAME ...", so it has to start with a verb, as in
// "must be REG_SZ or REG_EXPAND_SZ".
[[noreturn]] void FailValue(const std::wstring& name, DWORD code, const std::wstring& problem) {
  FailWith(code, Text("the value %1 %2", name, problem));
}

// Application, ProgramEnvironment and the optional values, as stored (texts not expanded).
void ReadParameters(const std::wstring& name, Command& command) {
  platform::UniqueRegistryKey key;
  const LSTATUS opened = platform::Os().RegOpenKeyExW(
      HKEY_LOCAL_MACHINE, config::ParametersKeyPath(name).c_str(), 0, KEY_QUERY_VALUE,
      key.Receive());
  // A service without a Parameters key is no error: program, env and values stay empty.
  if (config::IsNotFound(opened)) {
    key.Release();
    return;
  }
  if (opened != ERROR_SUCCESS) {
    key.Release();
    FailWith(static_cast<DWORD>(opened), L"cannot read its Parameters key");
  }
  // Returns false only for a value that is not there. A wrong type or a failed read ends the whole
  // export, so that a damaged value is not mistaken for one that was left unset.
  auto text = [&](const wchar_t* value_name, std::wstring& text) {
    DWORD type = 0, size = 0;
    // With no buffer this call fetches only the type and the size, which ReadValueText needs
    // below.
    LSTATUS status = platform::Os().RegQueryValueExW(key.Get(), value_name, &type, nullptr, &size);
    if (config::IsNotFound(status)) return false;
    if (status == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ)
      FailValue(value_name, ERROR_DATATYPE_MISMATCH, L"must be REG_SZ or REG_EXPAND_SZ");
    if (status == ERROR_SUCCESS) status = config::ReadValueText(key.Get(), value_name, size, type, text);
    if (status != ERROR_SUCCESS) FailValue(value_name, static_cast<DWORD>(status), L"cannot be read");
    return true;
  };

  std::wstring application;
  if (text(L"Application", application)) {
    // The first token is the program, and what follows it is split as the started program would
    // see it: "C:\a b\x.exe" -p "q r" gives C:\a b\x.exe, -p and q r.
    const config::ParsedParam program = config::ParseParam(application, 0);
    if (!program.Token.empty()) {
      command.program = {program.Token};
      for (auto& argument : SplitAsProgram(program.Token, application.substr(program.Position)))
        command.program.push_back(std::move(argument));
    }
  }
  const config::ValueReading environment =
      config::ReadOptionalValue(key.Get(), config::kProgramEnvironment);
  if (environment.Error) FailValue(config::kProgramEnvironment.Name, environment.Error, environment.Problem);
  command.env = environment.Texts;

  for (const config::OptionalValue* value : ValuesWithOptions()) {
    ValueSetting setting;
    setting.Value = value;
    // These two kinds are read as raw text with only their registry type checked. The others go
    // through ReadOptionalValue, whose errors stop the export.
    if (value->Kind == config::ValueKind::Text || value->Kind == config::ValueKind::CommandLine) {
      if (!text(value->Name, setting.Text)) continue;
    } else {
      const config::ValueReading reading = config::ReadOptionalValue(key.Get(), *value);
      if (!reading.Present) continue;
      if (reading.Error) FailValue(value->Name, reading.Error, reading.Problem);
      setting.Number = reading.Number;
      setting.Text = reading.Text;  // Checked: as stored
    }
    command.values.push_back(std::move(setting));
  }
}

// A setting marked Clear asks for the value's removal, so it counts as not set here.
const ValueSetting* SettingFor(const Command& command, const config::OptionalValue& value) {
  for (const auto& setting : command.values)
    if (IsFor(setting, value) && !setting.Clear) return &setting;
  return nullptr;
}

bool TurnedOnAtInstall(const config::OptionalValue& value) {
  // The names are compared by content, since the wstring_view keeps this from being a comparison
  // of two pointers.
  for (const config::OptionalValue* on : OnAtInstall())
    if (std::wstring_view(on->Name) == value.Name) return true;
  return false;
}

// Starting from an array makes an empty list come out as [] rather than as a null value.
json::Value StringList(const std::vector<std::wstring>& strings) {
  json::Value list = json::Value::MakeArray();
  for (const auto& text : strings) list.Append(text);
  return list;
}

// The members for the service's own settings: a document that leaves one out keeps what the
// service has (or install's default for a new service).
constexpr const wchar_t* kKeptWhenLeftOut[] = {
    L"displayName", L"description", L"startType",  L"account",   L"host",
    L"program",     L"arguments",   L"dependsOn",  L"recovery",  L"preshutdownTimeout"};

// The environment and the optional values are missing from the list on purpose: a document that
// leaves one of those out asks for its removal, and CompareDocuments reports it as a change.
bool KeptWhenLeftOut(const std::wstring& member) {
  for (const wchar_t* kept : kKeptWhenLeftOut)
    if (member == kept) return true;
  return false;
}

// Names of accounts, files and services: Windows compares them without regard to case.
bool IgnoresCase(const std::wstring& member) {
  // For dependsOn this covers the whole list: ["Tcpip"] equals ["TCPIP"], but another order of the
  // same names is still a change.
  return member == L"account" || member == L"host" || member == L"dependsOn";
}

// Apply's member types.
enum class Type { String, Strings, Number, Bool, Recovery };

struct DocumentMember {
  std::wstring name;
  Type type;
  std::wstring option;  // the install option it stands for; "" where it is written specially
};

// The members of the service's own settings, before those of the optional values.
constexpr struct {
  const wchar_t* name;
  Type type;
  const wchar_t* option;
} kSettingMembers[] = {{L"displayName", Type::String, L"--display-name"},
                       {L"description", Type::String, L"--description"},
                       {L"startType", Type::String, L"--start"},
                       {L"account", Type::String, L"--account"},
                       {L"host", Type::String, L"--host"},
                       {L"program", Type::String, L""},
                       {L"arguments", Type::Strings, L""},
                       {L"dependsOn", Type::Strings, L"--depends-on"},
                       {L"recovery", Type::Recovery, L""},
                       {L"preshutdownTimeout", Type::Number, L"--preshutdown-timeout"},
                       {L"environment", Type::Strings, L"--env"}};

std::vector<DocumentMember> DocumentMembers() {
  std::vector<DocumentMember> members;
  for (const auto& setting : kSettingMembers)
    members.push_back({setting.name, setting.type, setting.option});
  // A switch is written as true or false and a number as a number; each other kind is a string,
  // which the option parser then checks.
  for (const config::OptionalValue* value : ValuesWithOptions())
    members.push_back({MemberFor(*value),
                       value->Kind == config::ValueKind::Switch   ? Type::Bool
                       : value->Kind == config::ValueKind::Number ? Type::Number
                                                                  : Type::String,
                       OptionFor(*value)});
  return members;
}

std::wstring Where(const json::Node& node) {
  return Text("line %1, column %2", platform::DecimalText(node.line),
              platform::DecimalText(node.column));
}

// A number as written in the document, when it is a whole number from 0 to Max: read from its
// digits, never rounded, so that 1e-400 or 4294967295.0000001 is not taken for a whole number.
std::optional<unsigned long long> WholeNumber(const std::string& literal, unsigned long long max) {
  size_t at = 0;
  const bool negative = at < literal.size() && literal[at] == '-';
  if (negative) ++at;
  // The number is kept as digits times a power of ten. For 1.50e2 the digits are 150 with exponent
  // -2, the written exponent brings that to 0, and dropping the last zero leaves 15 with exponent
  // 1, which gives 150.
  std::string digits;  // the integer and the fraction digits, without the point
  long long exponent = 0;
  for (; at < literal.size() && literal[at] >= '0' && literal[at] <= '9'; ++at) digits += literal[at];
  if (at < literal.size() && literal[at] == '.')
    for (++at; at < literal.size() && literal[at] >= '0' && literal[at] <= '9'; ++at) {
      digits += literal[at];
      --exponent;
    }
  if (at < literal.size() && (literal[at] == 'e' || literal[at] == 'E')) {
    ++at;
    const bool down = at < literal.size() && literal[at] == '-';
    if (at < literal.size() && (literal[at] == '-' || literal[at] == '+')) ++at;
    long long written = 0;
    for (; at < literal.size() && literal[at] >= '0' && literal[at] <= '9'; ++at)
      written = std::min(written * 10 + (literal[at] - '0'), 1'000'000'000LL);  // far past any use
    exponent += down ? -written : written;
  }
  // Anything left over means that the text is not a plain number.
  if (at != literal.size()) return std::nullopt;
  // For digits that are all zeros find_first_not_of gives npos, which the min turns into the full
  // size, so the string becomes empty and the result below is 0.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  // Moving final zeros into the exponent lets 1.0 pass: 10 with exponent -1 becomes 1 with
  // exponent 0.
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  if (digits.empty()) return 0;  // 0, -0, 0.000e5
  // An exponent still below 0 means a real fraction, as in 1.5. The largest 64-bit number has 20
  // digits, so a longer one cannot fit; this also keeps 1e1000000000 from driving the
  // multiplication loop below.
  if (negative || exponent < 0 || digits.size() + exponent > 20) return std::nullopt;
  unsigned long long value = 0;
  for (const char digit : digits) {
    // Tested before the multiplication, so that value cannot overflow. With max 4294967295 and
    // value 429496729, a next digit 5 gives the limit 429496729 and passes, while 6 gives 428 at
    // its end instead of 729 and is refused.
    if (value > (max - (digit - '0')) / 10) return std::nullopt;
    value = value * 10 + (digit - '0');
  }
  for (long long i = 0; i < exponent; ++i) {
    // The same test for an appended zero: 42e8 passes, while 43e8 stops at 430000000, which is
    // above 429496729.
    if (value > max / 10) return std::nullopt;
    value *= 10;
  }
  return value;
}

// The first string of the value (itself, an item or a member's key or value) that holds a
// character no registry string or command line can carry: NUL ends both, so a value with one
// would be stored or passed cut short.
const json::Node* UncarriableString(const json::Node& node) {
  if (node.kind == json::Node::Kind::String && node.text.find(L'\0') != std::wstring::npos)
    return &node;
  for (const auto& item : node.items)
    if (const json::Node* found = UncarriableString(item)) return found;
  for (const auto& [key, value] : node.members) {
    // A key is a plain string without a position, so its value's node stands for it in the
    // message.
    if (key.find(L'\0') != std::wstring::npos) return &value;
    if (const json::Node* found = UncarriableString(value)) return found;
  }
  return nullptr;
}

// The member of an object named key, or none: the first, as json::Node's own lookups find it.
const json::Node* Member(const json::Node& object, std::wstring_view key) {
  for (const auto& [name, value] : object.members)
    if (name == key) return &value;
  return nullptr;
}

// The text of a usage error without its verb and its pointer to the help.
std::wstring Reason(const UsageError& error) {
  // The document is checked by the install parser, whose messages start with its verb, 9
  // characters with the blank, and may end in a pointer to the help. Neither makes sense to
  // someone editing a document.
  std::wstring text = error.Text;
  if (text.rfind(L"install: ", 0) == 0) text.erase(0, 9);
  if (const size_t see = text.rfind(L" (see vexKeplowctl"); see != std::wstring::npos)
    text.resize(see);
  return text;
}

}  // namespace

// The verb is Install because the result describes a whole service, the same shape
// CommandFromDocument returns, so that the two can be compared. The handle needs the right to
// query the configuration.
Command ReadServiceCommand(SC_HANDLE service, const std::wstring& name) {
  Command command;
  command.verb = Verb::Install;
  command.service = name;
  const ServiceConfig config = QueryConfig(service);
  command.display_name = config.display_name;
  DWORD error = 0;
  const auto description = QueryConfig2(service, SERVICE_CONFIG_DESCRIPTION, error);
  if (!description) FailWith(error, L"cannot read the description");
  const wchar_t* text =
      reinterpret_cast<const SERVICE_DESCRIPTIONW*>(description->data())->lpDescription;
  // The text points into the description buffer and is copied here. A service without a
  // description gets an empty string, so the document shows the member as "" instead of leaving it
  // out.
  command.description = text ? text : L"";
  command.start_type = StoredStartType(service, config.start_type);
  command.account = config.account.empty() ? L"LocalSystem" : config.account;
  // Only the executable of the service's command line is kept; its quotes and whatever follows it
  // are dropped.
  command.host = BinaryFile(config.binary);
  command.depends_on = config.dependencies;
  ReadRecovery(service, command);
  // Unlike the description, a time-out that cannot be read does not stop the export: the field
  // stays unset and the member is left out.
  if (const auto timeout = ReadPreshutdownTimeout(service, error)) command.preshutdown_timeout = timeout;
  ReadParameters(name, command);
  return command;
}

// An unset field gives no member, while a set but empty one is written. This difference matters to
// CompareDocuments, which treats a missing member apart from an empty value.
json::Value DocumentFor(const Command& command) {
  json::Value document = json::Value::MakeObject();
  document[L"name"] = command.service;
  if (command.display_name) document[L"displayName"] = *command.display_name;
  if (command.description) document[L"description"] = *command.description;
  // An unset start type equals none of the rows, so startType is then left out.
  for (const auto& start : kStartWords)
    if (command.start_type == start.type) document[L"startType"] = start.word;
  if (command.account) document[L"account"] = *command.account;
  if (command.host) document[L"host"] = *command.host;
  if (!command.program.empty()) {
    document[L"program"] = command.program[0];
    // Written even when there are no arguments, as [], so that a document with arguments compares
    // against an empty list.
    document[L"arguments"] = StringList({command.program.begin() + 1, command.program.end()});
  }
  if (command.depends_on) document[L"dependsOn"] = StringList(*command.depends_on);
  if (command.no_restart) {
    document[L"recovery"] = L"none";
  } else if (command.restart_delay) {
    json::Value restart = json::Value::MakeObject();
    restart[L"restartDelay"] = *command.restart_delay;
    document[L"recovery"] = std::move(restart);
  }
  if (command.preshutdown_timeout) document[L"preshutdownTimeout"] = *command.preshutdown_timeout;
  if (!command.env.empty()) document[L"environment"] = StringList(command.env);
  for (const config::OptionalValue* value : ValuesWithOptions()) {
    const std::wstring member = MemberFor(*value);
    const ValueSetting* setting = SettingFor(command, *value);
    if (value->Kind == config::ValueKind::Switch) {
      // A switch install turns on reads false when it is not set, so that the document says
      // so: left out, it would be turned on.
      if (setting || TurnedOnAtInstall(*value)) document[member] = setting && setting->Number == 1;
    } else if (setting && value->Kind == config::ValueKind::Number) {
      document[member] = setting->Number;
    } else if (setting) {
      document[member] = setting->Text;
    }
  }
  return document;
}

// Works in steps that build on each other: check the name, turn each member into options and parse
// those alone, parse everything together, bring paths and account into their stored form, then
// check the values against what the host accepts. Nothing on the service is changed here.
Command CommandFromDocument(const json::Node& service) {
  if (service.kind != json::Node::Kind::Object)
    throw UsageError(Text("each service is an object with a name (%1)", Where(service)));
  const json::Node* name_node = Member(service, L"name");
  if (!name_node || name_node->kind != json::Node::Kind::String || name_node->text.empty())
    throw UsageError(Text("a service has no name (%1)", Where(service)));
  const std::wstring name = name_node->text;
  if (name.find(L'\0') != std::wstring::npos)
    throw UsageError(
        Text("name (%1): %2 holds a NUL character (\\u0000), which no service name can carry",
             Where(*name_node), Printable(name)));
  if (name.find_first_of(L"\\/") != std::wstring::npos)
    throw UsageError(Text("a service name cannot hold '\\' or '/': %1", Printable(name)));
  const std::wstring shown = Printable(name);  // as each message names the service
  // It throws on each call, so the code after a failed check can rely on the condition, such as
  // member not being null.
  auto fail = [&](const json::Node& node, const std::wstring& member, std::wstring_view text) {
    throw UsageError(
        Text("%1: %2 (%3): %4", shown, Printable(member), Where(node), text));
  };

  const std::vector<DocumentMember> members = DocumentMembers();
  std::vector<std::wstring> options, program;
  bool has_arguments = false;
  for (const auto& [key, node] : service.members) {
    if (key == L"name") continue;
    // Caught before the lookup, which would otherwise answer with the general message about
    // unknown members.
    if (key == L"password")
      fail(node, key,
           Text("a password is never taken from a file; give the account here and type its "
                "password when apply asks, or set it with vexKeplowctl set %1 --account ACCOUNT",
                name));
    const DocumentMember* member = nullptr;
    for (const auto& known : members)
      if (known.name == key) member = &known;
    if (!member) fail(node, key, L"no such member (the members are export's)");
    if (const json::Node* bad = UncarriableString(node))
      fail(*bad, key, L"holds a NUL character (\\u0000), which a registry value or a command "
                      L"line cannot carry");

    std::vector<std::wstring> own;  // the options this member stands for
    using Kind = json::Node::Kind;
    switch (member->type) {
      case Type::String:
        if (node.kind != Kind::String) fail(node, key, L"must be a string");
        if (key == L"program") {
          if (node.text.empty()) fail(node, key, L"must name the program");
          // Inserted at the front because the members can come in either order: arguments ["-v"]
          // followed by program "a.exe" still gives a.exe, -v.
          program.insert(program.begin(), node.text);
        } else {
          own.push_back(member->option);
          own.push_back(node.text);
        }
        break;
      case Type::Strings:
        if (node.kind != Kind::Array) fail(node, key, L"must be a list of strings");
        for (const auto& item : node.items) {
          if (item.kind != Kind::String) fail(item, key, L"must be a list of strings");
          if (key == L"arguments") {
            program.push_back(item.text);
          } else {
            own.push_back(member->option);
            own.push_back(item.text);
          }
        }
        // Set for an empty list too, so that "arguments": [] without a program is refused like any
        // other.
        has_arguments |= key == L"arguments";
        break;
      case Type::Number:
      case Type::Bool:
      case Type::Recovery: {
        const json::Node* number = &node;
        if (member->type == Type::Bool) {
          if (node.kind != Kind::Bool) fail(node, key, L"must be true or false");
          // A switch takes its value in the same argument, as OPTION=1 or OPTION=0, while other
          // members pass option and value as two.
          own.push_back(member->option + (node.flag ? L"=1" : L"=0"));
          break;
        }
        if (member->type == Type::Recovery) {
          if (node.kind == Kind::String && node.text == L"none") {
            own.push_back(L"--no-restart");
            break;
          }
          // Exactly one member is accepted, and it must be restartDelay: an empty object or an
          // additional member leaves number null and is refused.
          number = node.kind == Kind::Object && node.members.size() == 1
                       ? Member(node, L"restartDelay")
                       : nullptr;
          if (!number) fail(node, key, L"must be \"none\" or {\"restartDelay\": MILLISECONDS}");
        }
        const std::optional<unsigned long long> whole =
            number->kind == Kind::Number ? WholeNumber(number->literal, 4294967295ULL)
                                         : std::nullopt;
        if (!whole) fail(*number, key, L"must be a whole number from 0 to 4294967295");
        own.push_back(member->type == Type::Recovery ? L"--restart-delay" : member->option);
        // Written again from the parsed number, so the option parser sees 1000 when the document
        // says 1e3.
        own.push_back(platform::DecimalText(*whole));
        break;
      }
    }
    try {
      // The result is dropped, as this call only serves its error, which can then name the member
      // and its position.
      ParseServiceOptions(name, own);  // each member checked alone, so its error names it
    } catch (const UsageError& error) {
      fail(node, key, Reason(error));
    }
    options.insert(options.end(), own.cbegin(), own.cend());
  }
  // The arguments share the list with the program, so without the second test the first argument
  // would be taken for the program.
  if (has_arguments && (program.empty() || !Member(service, L"program")))
    throw UsageError(Text("%1: arguments need a program", shown));
  // The switches install turns on are on unless the document turns them off.
  for (const config::OptionalValue* value : OnAtInstall())
    if (!service.Has(MemberFor(*value))) options.push_back(OptionFor(*value) + L"=1");
  if (!program.empty()) {
    // Ends the options, so that a program argument starting with a dash is not read as one.
    options.push_back(L"--");
    options.insert(options.end(), program.cbegin(), program.cend());
  }
  Command command;
  try {
    // Parsed again as one command line, which catches what shows only between members. The message
    // can then name the service but no single member.
    command = ParseServiceOptions(name, options);
  } catch (const UsageError& error) {
    throw UsageError(Text("%1: %2", shown, Reason(error)));
  }
  // An empty list produced no option above, so depends_on is still unset, which means "not
  // mentioned". The empty list set here means "no dependencies".
  if (Member(service, L"dependsOn") && !command.depends_on) command.depends_on.emplace();  // []
  // The forms the service stores, so that they compare with what export reads.
  if (command.host) command.host = FullPath(*command.host);
  if (command.account) command.account = ResolveAccount(*command.account).scm_name;
  try {
    if (!command.program.empty()) command.program[0] = MakeApplication(command.program).program;
  } catch (const UsageError& error) {
    throw UsageError(Text("%1: program: %2", shown, error.Text));
  }
  for (auto& setting : command.values)
    if (setting.Value->Kind == config::ValueKind::Text) setting.Text = AnchoredPath(setting.Text);
  // The object holds every optional value and environment entry the service will have: what
  // the host would refuse at its next start is refused here, before anything changes.
  if (const ConfigurationFault fault = FindConfigurationFault(command.values, command.env);
      !fault.text.empty()) {
    const bool environment = fault.value == &config::kProgramEnvironment;
    const std::wstring member = !fault.value ? L"" : environment ? L"environment" : MemberFor(*fault.value);
    const json::Node* node = member.empty() ? nullptr : Member(service, member);
    // A value can be refused although the document does not mention it; the message then points at
    // the service's object.
    if (!node) node = &service;
    // Entries count from 1, so entry 2 is items[1]. The range test also covers the case where node
    // fell back to the service, which has no items.
    if (environment && fault.entry >= 1 && fault.entry <= node->items.size())
      node = &node->items[fault.entry - 1];
    throw UsageError(Text("%1: %2%3(%4): %5", shown, member, member.empty() ? L"" : L" ",
                          Where(*node), Printable(fault.text)));
  }
  return command;
}

// The names are the union of both documents, stored members first and then those only the wanted
// one has, which fixes the order of the changes. The name itself is skipped because it identifies
// the service.
std::vector<MemberChange> CompareDocuments(const json::Value& stored, const json::Value& wanted) {
  std::vector<std::wstring> names;
  for (const auto* document : {&stored, &wanted})
    for (const auto& member : document->Members()) {
      bool listed = member.first == L"name";
      for (const auto& name : names) listed |= name == member.first;
      if (!listed) names.push_back(member.first);
    }
  std::vector<MemberChange> changes;
  for (const auto& name : names) {
    const json::Value* to = wanted.Find(name);
    // Left out of the wanted document, such a member keeps its stored value. Any other missing
    // member goes on and becomes a change to nothing.
    if (!to && KeptWhenLeftOut(name)) continue;
    const json::Value* from = stored.Find(name);
    const std::wstring from_text = from ? from->Compact() : L"", to_text = to ? to->Compact() : L"";
    // Presence is compared before the text, so a member on one side only is a change whatever its
    // value.
    const bool same = (from != nullptr) == (to != nullptr) &&
                      (IgnoresCase(name) ? _wcsicmp(from_text.c_str(), to_text.c_str()) == 0
                                         : from_text == to_text);
    // A null value marks the side without the member, which ShortText shows as "(not set)".
    if (!same) changes.push_back({name, from ? *from : json::Value(), to ? *to : json::Value()});
  }
  return changes;
}

// Copies from source only what the changes name, so that set leaves the rest of the service alone.
// Source has to be the Command the wanted document gave, since the changes themselves are used
// only for their member names.
Command SetCommandFor(const std::wstring& service, const std::vector<MemberChange>& changes,
                      const Command& source) {
  Command set;
  set.verb = Verb::Set;
  set.service = service;
  bool values_changed = false;
  for (const auto& change : changes) {
    const std::wstring& member = change.member;
    if (member == L"displayName") set.display_name = source.display_name;
    if (member == L"description") set.description = source.description;
    if (member == L"startType") set.start_type = source.start_type;
    if (member == L"account") set.account = source.account;
    if (member == L"host") set.host = source.host;
    // Program and arguments are stored as one command line, so a change to either one needs the
    // whole of it.
    if (member == L"program" || member == L"arguments") set.program = source.program;
    if (member == L"dependsOn") set.depends_on = source.depends_on.value_or(std::vector<std::wstring>{});
    if (member == L"recovery") {
      // Both fields are copied because either can carry the wanted recovery: "none" sets the
      // first, a restart delay the second.
      set.no_restart = source.no_restart;
      set.restart_delay = source.restart_delay;
    }
    if (member == L"preshutdownTimeout") set.preshutdown_timeout = source.preshutdown_timeout;
    // Without the clearing, entries that the document no longer lists would have nothing to remove
    // them.
    if (member == L"environment") {
      ValueSetting clear;  // then the entries, in their order
      clear.Value = &config::kProgramEnvironment;
      clear.Clear = true;
      set.values.push_back(clear);
      set.env = source.env;
    }
    for (const config::OptionalValue* value : ValuesWithOptions()) {
      if (member != MemberFor(*value)) continue;
      values_changed = true;
      // A value the wanted Command does not set has been left out of the document, so it is
      // cleared on the service.
      if (const ValueSetting* setting = SettingFor(source, *value)) {
        set.values.push_back(*setting);
      } else {
        ValueSetting clear;
        clear.Value = value;
        clear.Clear = true;
        set.values.push_back(clear);
      }
    }
  }
  // set keeps a time-out in step with changed stop values; a document that names it keeps it.
  if (values_changed && source.preshutdown_timeout)
    set.preshutdown_timeout = source.preshutdown_timeout;
  return set;
}

// Strings are shown without JSON quotes; numbers, switches, lists and objects appear in their
// compact JSON form.
std::wstring ShortText(const json::Value& value) {
  if (value.IsNull()) return L"(not set)";
  if (const std::wstring* text = value.Text()) return Printable(*text);
  return value.Compact();
}

}  // namespace ctl
