/*
 * Tests the path a service's JSON document takes: text is parsed into nodes, CommandFromDocument
 * checks them and makes a command, and DocumentFor turns that command back into a document. From
 * two such documents CompareDocuments lists the differing members, and SetCommandFor makes of that
 * list the command that applies them or, given the stored command as its source, undoes them.
 * Refusals are checked by the text of the UsageError, down to the line and column it names. The
 * services here exist only as JSON text and commands; no test opens one.
 */
#include "ctl/service/service_document.h"

#include <gtest/gtest.h>

#include "ctl/cli/failure.h"
#include "ctl/cli/output.h"
#include "ctl/service/configure.h"

namespace ctl {
namespace {

json::Node ParseService(const std::string& text) { return json::Parse(text); }

// A document with every member set, each optional value included whatever values there are.
json::Value EveryMember() {
  json::Value service = json::Value::MakeObject();
  service[L"name"] = L"MyApp";
  service[L"displayName"] = L"My App";
  service[L"description"] = L"What it does";
  service[L"startType"] = L"demand";
  service[L"account"] = L"NT AUTHORITY\\LocalService";
  service[L"host"] = L"C:\\vk\\vexKeplow.exe";
  service[L"program"] = L"C:\\Program Files\\app.exe";
  json::Value arguments = json::Value::MakeArray();
  // Each argument is one that careless quoting would lose or change: an empty one, a space, an
  // inner quote, a trailing backslash before the closing quote, and a reference that must stay
  // unexpanded.
  for (const wchar_t* argument : {L"", L"a b", L"quote\"d", L"trail\\", L"%PATH%"})
    arguments.Append(argument);
  service[L"arguments"] = std::move(arguments);
  json::Value dependencies = json::Value::MakeArray();
  dependencies.Append(L"Tcpip");
  service[L"dependsOn"] = std::move(dependencies);
  json::Value recovery = json::Value::MakeObject();
  recovery[L"restartDelay"] = 7000;
  service[L"recovery"] = std::move(recovery);
  service[L"preshutdownTimeout"] = 60000;
  json::Value environment = json::Value::MakeArray();
  environment.Append(L"A=1");
  // The reference has to come back as written, not as the PATH of whoever runs the test. The entry
  // after it has an empty value, which must stay different from no entry.
  environment.Append(L"PATH=%PATH%;C:\\tools");
  environment.Append(L"B=");
  service[L"environment"] = std::move(environment);
  // Walking the option table brings a newly added value into the round trip without a change here.
  // Setting them all together also satisfies the rules that refuse one value without another, such
  // as outputKeepFiles without a rotation value.
  for (const config::OptionalValue* value : ValuesWithOptions()) {
    // A switch whose Name starts with E gets false, so that false is carried through as well as
    // true. Numbers take their Max, which must itself be accepted. For a Checked value, Check
    // returns an empty text when it accepts a word, so the first accepted of the three candidates
    // is used. Other values get a path ending in their own member name, so two values swapped on
    // the way would show.
    if (value->Kind == config::ValueKind::Switch)
      service[MemberFor(*value)] = value->Name[0] != L'E';  // one of them false
    else if (value->Kind == config::ValueKind::Number)
      service[MemberFor(*value)] = value->Max;
    else if (value->Kind == config::ValueKind::Checked)  // a word or a list it takes
      service[MemberFor(*value)] = value->Check(L"high").empty()  ? L"high"
                                   : value->Check(L"0-1").empty() ? L"0-1"
                                                                  : L"0,3";
    else
      service[MemberFor(*value)] = L"C:\\data\\" + MemberFor(*value);
  }
  return service;
}

// CommandFromDocument takes parsed nodes, not values, so the value is written out as UTF-8 and
// parsed again, as a document read from a file would be.
json::Node AsNode(const json::Value& value) { return json::Parse(ToUtf8(value.Serialize())); }

TEST(CtlServiceDocument, EveryMemberComesBackAsItWasGiven) {
  const json::Value given = EveryMember();
  const Command command = CommandFromDocument(AsNode(given));
  // The program and its five arguments share one list, the program first; the empty argument
  // counts too.
  EXPECT_EQ(command.program.size(), 6u);
  // Comparing the serialized text catches a member that was lost, added or given another type, as
  // well as a changed value.
  EXPECT_EQ(DocumentFor(command).Serialize(), given.Serialize());
}

TEST(CtlServiceDocument, EachFaultIsNamedWithItsMemberAndLine) {
  // The expected text is only a part of the message. A column is that of the value, not of the
  // member's name: "stopTimout" with its quotes fills columns 3 to 14, the colon and a space
  // follow, and 5000 starts at 17. For a fault in a list it is the element's column, so the first
  // environment entry is at 19, one past its bracket.
  const struct {
    const char* member_text;  // one member beside the name, on line 2
    const wchar_t* expected;
  } cases[] = {
      {R"("stopTimout": 5000)", L"stopTimout (line 2, column 17): no such member"},
      {R"("password": "x")", L"a password is never taken from a file"},
      {R"("stopTimeout": "5000")", L"must be a whole number"},
      {R"("stopTimeout": 50)", L"stopTimeout (line 2, column 18): --stop-timeout must be "
                               L"REG_DWORD from 100 to 600000"},
      {R"("stopTimeout": 5000.5)", L"must be a whole number"},
      {R"("outputKeepFiles": -1)", L"must be a whole number"},
      {R"("stopCtrlC": 1)", L"must be true or false"},
      {R"("outputFile": "")", L"--output-file needs a path"},
      {R"("startType": "sometimes")", L"--start takes auto, delayed, demand or disabled"},
      {R"("environment": ["=x"])", L"--env takes NAME=VALUE"},
      {R"("environment": "A=1")", L"must be a list of strings"},
      {R"("dependsOn": [1])", L"must be a list of strings"},
      {R"("recovery": {"restartDelay": 1, "x": 2})", L"must be \"none\" or"},
      {R"("arguments": ["x"])", L"arguments need a program"},
      {R"("program": "C:\\a\"b.exe")", L"cannot hold a double quote"},
      // A NUL would cut the value where the registry or the command line stores it.
      {R"("displayName": "Web\u0000x")", L"displayName (line 2, column 18): holds a NUL"},
      {R"("environment": ["A=1\u0000B=2"])", L"environment (line 2, column 19): holds a NUL"},
      {R"("environment": ["X=\u0000", "PATH=C:\\tools"])",
       L"environment (line 2, column 19): holds a NUL"},
      {R"("program": "C:\\a.exe", "arguments": ["--config\u0000", "--safe-mode"])",
       L"arguments (line 2, column 41): holds a NUL"},
      {R"("program": "C:\\a.exe\u0000x")", L"program (line 2, column 14): holds a NUL"},
      {R"("healthCommand": "C:\\h.exe\u0000 --deep")", L"healthCommand (line 2, column 20)"},
      {R"("outputFile": "C:\\o\u0000.txt")", L"outputFile (line 2, column 17): holds a NUL"},
      {R"("account": "LocalService\u0000x")", L"account (line 2, column 14): holds a NUL"},
      {R"("host": "C:\\vk\\vexKeplow.exe\u0000")", L"host (line 2, column 11): holds a NUL"},
      {R"("recovery": {"restartDelay\u0000": 1})", L"recovery (line 2, column 38): holds a NUL"},
      // Numbers are read from their digits, never rounded first.
      {R"("stopTimeout": 1e-400)", L"must be a whole number"},
      {R"("stopTimeout": 5000.0000000000000001)", L"must be a whole number"},
      {R"("preshutdownTimeout": 4294967295.0000001)", L"must be a whole number"},
      {R"("preshutdownTimeout": 4294967296)", L"must be a whole number"},
      {R"("preshutdownTimeout": 1e99999999999999999999)", L"must be a whole number"},
      {R"("recovery": {"restartDelay": -1e-999})", L"must be a whole number"},
      // What the host would refuse at its next start.
      {R"("outputTimestamps": true)",
       L"outputTimestamps (line 2, column 23): OutputTimestamps is set without OutputFile or "
       L"ErrorFile: the host would refuse it at its next start (exit 13)"},
      {R"("outputRotateBytes": 1048576)",
       L"outputRotateBytes (line 2, column 24): OutputRotateBytes is set without OutputFile"},
      {R"("outputFile": "C:\\o.txt", "outputKeepFiles": 3)",
       L"outputKeepFiles (line 2, column 49): OutputKeepFiles is set without OutputRotateBytes "
       L"or OutputRotateMinutes"},
      {R"("healthInterval": 30)",
       L"healthInterval (line 2, column 21): HealthIntervalSeconds is set without HealthCommand"},
      {R"("startGateTimeout": 30)",
       L"startGateTimeout (line 2, column 23): StartGateTimeoutSeconds is set without "
       L"StartGateCommand"},
  };
  for (const auto& bad : cases) {
    const std::string text = std::string("{\"name\": \"MyApp\",\n  ") + bad.member_text + "}";
    try {
      CommandFromDocument(ParseService(text));
      // Reached only when nothing was thrown. An exception of another type is not caught below and
      // fails the test too.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const UsageError& error) {
      EXPECT_NE(error.Text.find(bad.expected), std::wstring::npos) << ToUtf8(error.Text);
      // Searching backwards from position 0 can match only at the start, so this checks that the
      // message begins with the service's name.
      EXPECT_EQ(error.Text.rfind(L"MyApp: ", 0), 0u) << ToUtf8(error.Text);
    }
  }
  // Without a name there is no service to put before the message, so only the kind of error is
  // checked.
  EXPECT_THROW(CommandFromDocument(ParseService(R"({"displayName": "x"})")), UsageError);
  try {
    CommandFromDocument(ParseService(R"({"name": "Web\u0000x"})"));
    ADD_FAILURE() << "a name with a NUL accepted";
  } catch (const UsageError& error) {
    EXPECT_NE(error.Text.find(L"name (line 1, column 10): Web\\u0000x holds a NUL"),
              std::wstring::npos)
        << ToUtf8(error.Text);
  }
  // The JSON escape stands for a single backslash, which Windows does not allow in a service name.
  EXPECT_THROW(CommandFromDocument(ParseService(R"({"name": "a\\b"})")), UsageError);
}

// An environment the host could not build is refused: a variable over Windows' limit, also one
// that only its references make long, at no cost beyond the limit.
TEST(CtlServiceDocument, AnEnvironmentOverWindowsLimitsIsRefused) {
  std::string repeated;
  for (int i = 0; i < 4000; ++i) repeated += "%A%";  // 12 KB, 128 million characters expanded
  // The first case is too long as written: "A=" and 32766 characters make 32768, one over the
  // limit. In the second, both entries are within it as written, 32002 and 12002 characters, and
  // only expanding B passes it, so entry 2 must be the one named.
  const struct {
    std::string entries;
    const wchar_t* expected;
  } cases[] = {
      {"\"A=" + std::string(32766, 'x') + "\"",
       L"environment (line 2, column 19): ProgramEnvironment entry 1 'A=xxx"},
      {"\"A=" + std::string(32000, 'x') + "\", \"B=" + repeated + "\"",
       L"entry 2 'B=%A%%A%"},
  };
  for (const auto& bad : cases) {
    const std::string text = "{\"name\": \"MyApp\",\n  \"environment\": [" + bad.entries + "]}";
    try {
      CommandFromDocument(ParseService(text));
      // Only the start of the text is printed, as the whole runs to tens of thousands of
      // characters.
      ADD_FAILURE() << "accepted: " << text.substr(0, 80);
    } catch (const UsageError& error) {
      EXPECT_NE(error.Text.find(bad.expected), std::wstring::npos) << ToUtf8(error.Text);
      EXPECT_NE(error.Text.find(L"makes a variable longer than 32767 characters"),
                std::wstring::npos)
          << ToUtf8(error.Text);
    }
  }
  // The longest variable that is accepted: "A=" and 32765 characters make exactly 32767.
  EXPECT_NO_THROW(CommandFromDocument(ParseService(
      "{\"name\": \"MyApp\", \"environment\": [\"A=" + std::string(32765, 'x') + "\"]}")));
}

// Whole numbers written in any JSON form are taken at their exact value.
TEST(CtlServiceDocument, WholeNumbersInAnyFormAreTaken) {
  // Fractions and negative exponents are fine as long as the value is whole: 0.5e4 and 500000e-2
  // are both 5000. 4294967295 is the largest DWORD; one more is refused in the fault cases above.
  const struct {
    const char* number;
    DWORD expected;
  } cases[] = {{"5e3", 5000}, {"5000.000", 5000}, {"0.5e4", 5000}, {"500000e-2", 5000},
               {"4294967295", 4294967295u}, {"1e0", 1}};
  for (const auto& c : cases) {
    const Command command = CommandFromDocument(ParseService(
        std::string(R"({"name": "A", "preshutdownTimeout": )") + c.number + "}"));
    EXPECT_EQ(command.preshutdown_timeout, c.expected) << c.number;
  }
  // Negative zero is still zero and is taken, while -1e-999 is refused above although a double
  // would round it to the same thing.
  EXPECT_EQ(CommandFromDocument(ParseService(R"({"name": "A", "recovery": {"restartDelay": -0.0}})"))
                .restart_delay,
            0u);
}

// The Application value is never written with a NUL: the host would read it cut short.
TEST(CtlServiceDocument, AnApplicationWithANulIsNeverMade) {
  // The lengths are given because a wstring made from the pointer alone would end at the NUL: 8
  // characters, the NUL and 3 more make 12. The next line does the same for the program itself, 8
  // and 1 and 1.
  EXPECT_THROW(MakeApplication({L"C:\\a.exe", std::wstring(L"--config\0--x", 12)}), UsageError);
  EXPECT_THROW(MakeApplication({std::wstring(L"C:\\a.exe\0b", 10)}), UsageError);
  // Other control characters are no reason to refuse; they go into the quoted text unchanged.
  EXPECT_EQ(MakeApplication({L"C:\\a.exe", L"x\x01"}).text, L"\"C:\\a.exe\" \"x\x01\"");
}

// What the review prints cannot forge or hide a line.
TEST(CtlServiceDocument, ShortTextEscapesWhatCouldForgeALine) {
  // The input holds a line end that could start a made-up line, a terminal sequence that erases
  // the current one, and a right-to-left override that reorders what is shown.
  EXPECT_EQ(ShortText(json::Value(L"New\r\nOther: unchanged\x1b[2K\u202e")),
            L"New\\r\\nOther: unchanged\\u001B[2K\\u202E");
  // Backslashes are not doubled and accented letters stay, so ordinary paths remain readable.
  EXPECT_EQ(ShortText(json::Value(L"C:\\Program Files\\app.exe \u00e9")),
            L"C:\\Program Files\\app.exe \u00e9");
  EXPECT_EQ(ShortText(json::Value()), L"(not set)");
}

// The switches install turns on are on unless the document says false; other values left out
// are not set.
TEST(CtlServiceDocument, LeftOutSwitchesAreInstallsDefaults) {
  const Command command = CommandFromDocument(
      ParseService(R"({"name": "A", "stopCtrlC": false, "stopTimeout": 9000})"));
  const json::Value document = DocumentFor(command);
  EXPECT_EQ(document.Find(L"stopCtrlC")->Compact(), L"false");
  // This switch and the next two are not in the document at all, yet they appear as true because
  // install turns them on.
  EXPECT_EQ(document.Find(L"stopProcessTree")->Compact(), L"true");
  EXPECT_EQ(document.Find(L"eventLog")->Compact(), L"true");
  EXPECT_EQ(document.Find(L"stopOnPreshutdown")->Compact(), L"true");
  EXPECT_EQ(document.Find(L"stopTimeout")->Compact(), L"9000");
  EXPECT_EQ(document.Find(L"outputFile"), nullptr);
  EXPECT_EQ(document.Find(L"dependsOn"), nullptr);
  // An empty list is a list: it removes every dependency.
  EXPECT_EQ(DocumentFor(CommandFromDocument(ParseService(R"({"name": "A", "dependsOn": []})")))
                .Find(L"dependsOn")
                ->Compact(),
            L"[]");
}

TEST(CtlServiceDocument, ComparisonKeepsLeftOutSettingsAndRemovesLeftOutValues) {
  // The stored side has settings and values that the wanted side leaves out, so one comparison
  // shows both rules: a left-out displayName is kept, a left-out outputFile is removed.
  const Command stored = CommandFromDocument(ParseService(
      R"({"name": "A", "displayName": "Old", "account": "CONTOSO\\svc", "outputFile": "C:\\o.txt",
          "environment": ["X=1"], "stopTimeout": 5000, "stopCtrlC": false})"));
  const Command wanted = CommandFromDocument(ParseService(
      R"({"name": "A", "account": "contoso\\SVC", "stopTimeout": 15000})"));
  const auto changes = CompareDocuments(DocumentFor(stored), DocumentFor(wanted));
  std::vector<std::wstring> lines;
  for (const auto& change : changes)
    lines.push_back(change.member + L" " + ShortText(change.from) + L" -> " + ShortText(change.to));
  // displayName is kept; the account differs only in case; stopCtrlC left out is on again.
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"environment [\"X=1\"] -> (not set)",
                                              L"outputFile C:\\o.txt -> (not set)",
                                              L"stopCtrlC false -> true",
                                              L"stopTimeout 5000 -> 15000"}));

  // With the wanted command as source, each of the four changes becomes one entry in values, in
  // the order of the change list, so the indexes below follow the lines above.
  const Command set = SetCommandFor(L"A", changes, wanted);
  EXPECT_EQ(set.verb, Verb::Set);
  EXPECT_FALSE(set.display_name || set.account);
  // An ASSERT ends the test here on a wrong count, before the indexing below could run past the
  // end.
  ASSERT_EQ(set.values.size(), 4u);
  EXPECT_TRUE(set.values[0].Clear);  // the environment: cleared, then nothing written
  EXPECT_TRUE(set.env.empty());
  EXPECT_TRUE(set.values[1].Clear);
  // A switch is held as a number: 1 for true here, and 0 when the change is undone below.
  EXPECT_EQ(set.values[2].Number, 1u);
  EXPECT_EQ(set.values[3].Number, 15000u);
  // Undone from the stored command, the same changes put each value back.
  const Command undo = SetCommandFor(L"A", changes, stored);
  // The change list is the same one as before; only the source command decides which values are
  // written, so no reversed list is needed to undo.
  ASSERT_EQ(undo.values.size(), 4u);
  EXPECT_EQ(undo.env, (std::vector<std::wstring>{L"X=1"}));
  EXPECT_EQ(undo.values[1].Text, L"C:\\o.txt");
  EXPECT_EQ(undo.values[2].Number, 0u);
  EXPECT_EQ(undo.values[3].Number, 5000u);
}

TEST(CtlServiceDocument, ADocumentsTimeOutIsKeptWhenStopValuesChange) {
  const Command wanted = CommandFromDocument(
      ParseService(R"({"name": "A", "preshutdownTimeout": 40000, "stopTimeout": 15000})"));
  // The change list names only stopTimeout, yet the pre-shutdown time-out must come along from the
  // wanted command, so that the 40000 the document gives stays in force beside the new stop value.
  const Command set = SetCommandFor(L"A", {{L"stopTimeout", 5000, 15000}}, wanted);
  EXPECT_EQ(set.preshutdown_timeout, 40000u);
}

}  // namespace
}  // namespace ctl
