/*
 * Feeds argument lists to ParseCommand and checks either the Command that comes back or the text
 * of the UsageError thrown for a mistake. Optional values arrive in the values list, one entry per
 * option in the order typed, each pointing to its definition and holding a text, a number or a
 * clear mark. Two tables written out by hand, one of options and one of camelCase members, tie the
 * definitions in config::kOptionalValues to their outside names by position. A definition added
 * there fails the option table's size check until that table follows.
 */
#include "ctl/cli/command.h"

#include <gtest/gtest.h>

#include "ctl/cli/failure.h"

namespace ctl {
namespace {

// One install line mixes both ways to give a value, as the next argument (--start delayed) and
// after an equals sign (--description=What it does), with two switches that take none. The empty
// string among the program's arguments must survive as well: dropping it would move the later
// arguments up by one place.
TEST(CtlCommand, InstallTakesEveryOptionAndKeepsTheProgramsArgumentsAsGiven) {
  const Command c = ParseCommand({L"install",
                                  L"MyApp",
                                  L"--display-name",
                                  L"My App",
                                  L"--description=What it does",
                                  L"--start",
                                  L"delayed",
                                  L"--account",
                                  L"NT SERVICE\\MyApp",
                                  L"--restart-delay",
                                  L"7000",
                                  L"--host",
                                  L"D:\\vk\\vexKeplow.exe",
                                  L"--working-directory",
                                  L"C:\\data",
                                  L"--output-file",
                                  L"C:\\logs\\out.txt",
                                  L"--error-file",
                                  L"C:\\logs\\err.txt",
                                  L"--output-rotate-bytes",
                                  L"1048576",
                                  L"--output-keep-files",
                                  L"3",
                                  L"--stop-ctrl-c",
                                  L"--stop-process-tree",
                                  L"--stop-timeout",
                                  L"15000",
                                  L"--",
                                  L"C:\\app.exe",
                                  L"--help",
                                  L"",
                                  L"--",
                                  L"x y"});
  EXPECT_EQ(c.verb, Verb::Install);
  EXPECT_EQ(c.service, L"MyApp");
  EXPECT_EQ(c.display_name, L"My App");
  EXPECT_EQ(c.description, L"What it does");
  EXPECT_EQ(c.start_type, StartType::Delayed);
  EXPECT_EQ(c.account, L"NT SERVICE\\MyApp");
  EXPECT_EQ(c.restart_delay, 7000u);
  EXPECT_EQ(c.host, L"D:\\vk\\vexKeplow.exe");
  // After "--" nothing is an option of the tool's.
  EXPECT_EQ(c.program, (std::vector<std::wstring>{L"C:\\app.exe", L"--help", L"", L"--", L"x y"}));
  // Fourteen options were typed, but six of them (display name, description, start type, account,
  // restart delay, host) have fields of their own, so 8 entries remain. ASSERT ends the test on a
  // wrong count, before the loop and the fixed indexes below could read past the end.
  ASSERT_EQ(c.values.size(), 8u);
  const wchar_t* names[] = {L"WorkingDirectory",  L"OutputFile",      L"ErrorFile",
                            L"OutputRotateBytes", L"OutputKeepFiles", L"StopCtrlC",
                            L"StopProcessTree",   L"StopTimeout"};
  // The names are C strings, so STREQ compares their characters where EXPECT_EQ would compare
  // addresses. The expected order is that of the command line.
  for (size_t i = 0; i < 8; ++i) EXPECT_STREQ(c.values[i].Value->Name, names[i]);
  EXPECT_EQ(c.values[0].Text, L"C:\\data");
  // A numeric option is converted while parsing: entry 3, --output-rotate-bytes, holds the number
  // 1048576 and not just its digits.
  EXPECT_EQ(c.values[3].Number, 1048576u);
  EXPECT_EQ(c.values[5].Number, 1u);  // a switch alone turns it on
  EXPECT_EQ(c.values[7].Number, 15000u);
}

// Position is the key: options[i] must be what OptionFor gives for kOptionalValues[i], so a
// definition inserted in the middle needs its option at the same place here. --program-environment
// is listed too, although ValuesWithOptions passes that value over.
TEST(CtlCommand, EveryOptionalValueHasItsOption) {
  const wchar_t* options[] = {L"--working-directory",   L"--output-file",       L"--error-file",
                              L"--output-rotate-bytes", L"--output-keep-files", L"--stop-ctrl-c",
                              L"--stop-process-tree",   L"--stop-timeout",      L"--stop-on-preshutdown",
                              L"--event-log",           L"--program-environment", L"--output-timestamps",
                              L"--output-rotate-minutes", L"--health-command",  L"--health-interval",
                              L"--health-timeout",      L"--health-failures",   L"--memory-limit",
                              L"--start-gate",          L"--start-gate-timeout",
                              L"--priority",            L"--affinity",
                              L"--stop-command",        L"--post-start-command",
                              L"--post-stop-command",   L"--hook-timeout",
                              L"--success-exit-codes",  L"--program-restart",
                              L"--program-restart-delay", L"--program-restart-max-delay",
                              L"--program-restart-reset", L"--program-restart-limit",
                              L"--dump-folder",         L"--dump-full-memory",
                              L"--dump-keep-files"};
  // The loop runs to the length of options and indexes both arrays with it, so the lengths have to
  // agree first.
  ASSERT_EQ(std::size(config::kOptionalValues), std::size(options));
  for (size_t i = 0; i < std::size(options); ++i)
    EXPECT_EQ(OptionFor(config::kOptionalValues[i]), options[i]);
}

// A whole command line travels as one argument here, with quotes and blanks of its own. The parser
// may neither split it nor strip the quotes, so the text is compared from its opening quote to the
// final 8080.
TEST(CtlCommand, CheckCommandsAreTakenAsTypedAndTheirNumbersChecked) {
  const Command c = ParseCommand({L"set", L"MyApp", L"--health-command",
                                  L"\"C:\\Program Files\\ping.exe\" --port 8080",
                                  L"--health-interval", L"86400", L"--start-gate", L"wait.exe db",
                                  L"--clear", L"start-gate-timeout"});
  // A --clear makes an entry like any setting does: three settings and one clear give 4.
  ASSERT_EQ(c.values.size(), 4u);
  EXPECT_STREQ(c.values[0].Value->Name, L"HealthCommand");
  EXPECT_EQ(c.values[0].Text, L"\"C:\\Program Files\\ping.exe\" --port 8080");
  EXPECT_EQ(c.values[1].Number, 86400u);
  EXPECT_EQ(c.values[2].Text, L"wait.exe db");
  // The value's name cannot be worked out from the option's spelling: start-gate-timeout leads to
  // StartGateTimeoutSeconds, with a unit the option does not show.
  EXPECT_STREQ(c.values[3].Value->Name, L"StartGateTimeoutSeconds");
  EXPECT_TRUE(c.values[3].Clear);
}

TEST(CtlCommand, PriorityAndAffinityAreKeptAsTyped) {
  // The priority is set and cleared in the same line. The parser neither merges the two nor
  // refuses them: entry 0 keeps the text, entry 2 the clear mark, and the affinity stays between
  // them.
  const Command c = ParseCommand({L"set", L"MyApp", L"--priority", L"below-normal", L"--affinity",
                                  L"0-3, 6", L"--clear", L"priority"});
  ASSERT_EQ(c.values.size(), 3u);
  EXPECT_STREQ(c.values[0].Value->Name, L"ProcessPriority");
  EXPECT_EQ(c.values[0].Text, L"below-normal");
  EXPECT_STREQ(c.values[1].Value->Name, L"ProcessAffinity");
  EXPECT_EQ(c.values[1].Text, L"0-3, 6");  // stored as typed: the host reads it the same way
  EXPECT_TRUE(c.values[2].Clear);
}

TEST(CtlCommand, SetClearsByOptionOrValueName) {
  // The word after --clear may be an option without its leading hyphens (stop-timeout) or the
  // value's own name (WorkingDirectory). Both must end at a definition, which is why the names are
  // compared and not only the count.
  const Command c = ParseCommand(
      {L"set", L"MyApp", L"--clear", L"stop-timeout", L"--clear", L"WorkingDirectory"});
  ASSERT_EQ(c.values.size(), 2u);
  EXPECT_TRUE(c.values[0].Clear);
  EXPECT_STREQ(c.values[0].Value->Name, L"StopTimeout");
  EXPECT_STREQ(c.values[1].Value->Name, L"WorkingDirectory");
}

// Export's and apply's member names come from the options, for values added later too.
TEST(CtlCommand, EachValueOptionNamesItsMemberInCamelCase) {
  // These follow the order of the option table above without --program-environment, so 34 members
  // stand against 35 options. Each hyphen goes and the letter after it becomes a capital, even a
  // single one: --stop-ctrl-c gives stopCtrlC.
  const wchar_t* members[] = {L"workingDirectory",  L"outputFile",      L"errorFile",
                              L"outputRotateBytes", L"outputKeepFiles", L"stopCtrlC",
                              L"stopProcessTree",   L"stopTimeout",     L"stopOnPreshutdown",
                              L"eventLog",          L"outputTimestamps", L"outputRotateMinutes",
                              L"healthCommand",     L"healthInterval",  L"healthTimeout",
                              L"healthFailures",    L"memoryLimit",     L"startGate",
                              L"startGateTimeout",  L"priority",        L"affinity",
                              L"stopCommand",       L"postStartCommand", L"postStopCommand",
                              L"hookTimeout",
                              L"successExitCodes",  L"programRestart",  L"programRestartDelay",
                              L"programRestartMaxDelay", L"programRestartReset",
                              L"programRestartLimit", L"dumpFolder",    L"dumpFullMemory",
                              L"dumpKeepFiles"};
  const auto values = ValuesWithOptions();
  // Compared before the loop, which runs to the number of values and would otherwise read past the
  // end of members.
  ASSERT_EQ(values.size(), std::size(members));
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(MemberFor(*values[i]), members[i]);
}

TEST(CtlCommand, ExportAndApplyTakeTheirOwnWords) {
  // Export can name several services, so they go into the list services and not into the single
  // service field that verbs such as install and set fill.
  const Command exported = ParseCommand({L"export", L"A", L"B"});
  EXPECT_EQ(exported.services, (std::vector<std::wstring>{L"A", L"B"}));
  EXPECT_TRUE(ParseCommand({L"export", L"--all"}).all);
  const Command applied = ParseCommand({L"apply", L"-", L"--what-if", L"--json"});
  // A lone hyphen starts like an option but has to pass as the file name, since the help text
  // gives it the meaning of standard input.
  EXPECT_EQ(applied.file, L"-");
  EXPECT_TRUE(applied.what_if && applied.json);
  // Install turns these two switches on unless told otherwise, so declining them is recorded in
  // flags of their own.
  const Command declined =
      ParseCommand({L"install", L"A", L"--no-stop-ctrl-c", L"--no-stop-process-tree", L"--", L"a"});
  EXPECT_TRUE(declined.no_stop_ctrl_c && declined.no_stop_process_tree);
}

TEST(CtlCommand, HelpVersionAndWaits) {
  EXPECT_EQ(ParseCommand({L"--help"}).verb, Verb::Help);
  EXPECT_EQ(ParseCommand({L"--version"}).verb, Verb::Version);
  // Install without a name and a program is a usage error, but with --help the parse must succeed
  // and set the help flag, so that the user can read how to give them.
  EXPECT_TRUE(ParseCommand({L"install", L"--help"}).help);
  EXPECT_EQ(ParseCommand({L"start", L"A", L"--wait", L"5"}).wait_seconds, 5u);
  EXPECT_EQ(ParseCommand({L"stop", L"A"}).wait_seconds, 30u);
  // Only a wait that was given bounds a stop; else the service's worst-case stop does.
  EXPECT_FALSE(ParseCommand({L"stop", L"A"}).wait_given);
  // The number typed equals the default of 30, so wait_seconds alone could not tell the two apart;
  // wait_given can.
  EXPECT_TRUE(ParseCommand({L"remove", L"A", L"--wait=30"}).wait_given);
}

// Besides wrong values, the rows pin which verb knows which option: --clear is unknown to install,
// --no-stop-ctrl-c to set, --wait to show and --json to export. An option of another verb is
// refused in the same words as one that exists nowhere.
TEST(CtlCommand, MistakesAreUsageErrorsThatNameTheCause) {
  // One mistake: the arguments as typed after the tool's name, and a piece of the message they
  // must cause. A piece leaves the wording around it free, but has to be distinct enough that a
  // different error does not match it.
  struct Case {
    std::vector<std::wstring> arguments;
    const wchar_t* says;
  };
  // Many range rows lie one step outside the limit: 99 against a minimum of 100, 101 against a
  // maximum of 100, 10081 against 10080. 4294967296 is 2 to the power of 32, one more than 32 bits
  // hold, so it already fails as a number; 0x100000000 is the same amount in hex. An option that
  // needs a value takes the next argument even when that is "--", so --stop-timeout followed by
  // "--" is a bad number and not a missing program.
  const Case cases[] = {
      {{}, L"no command"},
      {{L"instal", L"A"}, L"unknown command 'instal'"},
      {{L"install", L"A"}, L"the program is missing"},
      {{L"install", L"A", L"--"}, L"the program is missing after '--'"},
      {{L"install", L"A", L"--", L""}, L"the program path is empty"},
      {{L"install", L"--", L"C:\\a.exe"}, L"the service name is missing"},
      {{L"install", L"A", L"C:\\a.exe"}, L"the program goes after '--'"},
      {{L"install", L"A", L"--colour", L"--", L"a"}, L"unknown option --colour"},
      {{L"install", L"A", L"--start", L"soon", L"--", L"a"}, L"auto, delayed, demand or disabled"},
      {{L"install", L"A", L"--stop-timeout", L"--", L"a"}, L"takes a number, not '--'"},
      {{L"install", L"A", L"--stop-timeout", L"99", L"--", L"a"}, L"from 100 to 600000"},
      {{L"install", L"A", L"--output-keep-files", L"101", L"--", L"a"}, L"from 1 to 100"},
      {{L"install", L"A", L"--output-rotate-minutes", L"10081", L"--", L"a"}, L"from 1 to 10080"},
      {{L"set", L"A", L"--output-rotate-minutes", L"0"}, L"from 1 to 10080"},
      {{L"set", L"A", L"--output-timestamps=2"}, L"0 or 1"},
      {{L"install", L"A", L"--output-rotate-bytes", L"4294967296", L"--", L"a"}, L"takes a number"},
      {{L"install", L"A", L"--stop-ctrl-c=2", L"--", L"a"}, L"0 or 1"},
      {{L"install", L"A", L"--output-file", L"", L"--", L"a"}, L"needs a path"},
      {{L"install", L"A", L"--health-command", L" ", L"--", L"a"}, L"needs a command line"},
      {{L"set", L"A", L"--health-failures", L"0"}, L"from 1 to 100"},
      {{L"set", L"A", L"--memory-limit", L"0"}, L"from 1 to 16777216"},
      {{L"set", L"A", L"--start-gate-timeout", L"3601"}, L"from 1 to 3600"},
      {{L"install", L"A", L"--no-restart", L"--restart-delay", L"1", L"--", L"a"},
       L"exclude each other"},
      {{L"install", L"A", L"--clear", L"stop-timeout", L"--", L"a"}, L"unknown option --clear"},
      {{L"install", L"A", L"--preshutdown-timeout", L"0", L"--", L"a"}, L"above 0"},
      {{L"install", L"A", L"--no-preshutdown", L"--preshutdown-timeout", L"9000", L"--", L"a"},
       L"exclude each other"},
      {{L"install", L"A", L"--stop-on-preshutdown", L"--no-preshutdown", L"--", L"a"},
       L"exclude each other"},
      {{L"set", L"A", L"--no-preshutdown"}, L"--clear stop-on-preshutdown turns it off"},
      {{L"install", L"A\\B", L"--", L"a"}, L"cannot hold"},
      {{L"install", L"A", L"--description"}, L"--description needs a value"},
      {{L"set", L"A"}, L"nothing to change"},
      {{L"set", L"A", L"--clear", L"colour"}, L"names no optional value"},
      {{L"show", L"A", L"--", L"x"}, L"takes no program"},
      {{L"show", L"A", L"--wait", L"3"}, L"unknown option --wait"},
      {{L"start", L"A", L"B"}, L"unexpected 'B'"},
      {{L"list", L"A"}, L"takes no service name"},
      {{L"install", L"A", L"--stop-ctrl-c", L"--no-stop-ctrl-c", L"--", L"a"},
       L"--stop-ctrl-c and --no-stop-ctrl-c exclude each other"},
      {{L"install", L"A", L"--no-stop-process-tree=1", L"--", L"a"},
       L"unknown option --no-stop-process-tree"},
      {{L"set", L"A", L"--no-stop-ctrl-c"}, L"unknown option --no-stop-ctrl-c"},
      {{L"export"}, L"name the services, or --all"},
      {{L"export", L"A", L"--all"}, L"exclude each other"},
      {{L"export", L"A", L"--json"}, L"unknown option --json"},
      {{L"apply"}, L"the file is missing"},
      {{L"apply", L"a.json", L"b.json"}, L"unexpected 'b.json'"},
      {{L"apply", L"a.json", L"--all"}, L"unknown option --all"},
      {{L"set", L"A", L"--priority", L"realtime"}, L"can starve the system"},
      {{L"set", L"A", L"--priority", L"High"}, L"must be idle, below-normal, normal"},
      {{L"set", L"A", L"--priority", L""}, L"(--clear removes it)"},
      {{L"set", L"A", L"--affinity", L"3-1"}, L"reversed range"},
      {{L"set", L"A", L"--affinity", L"64"}, L"numbers go from 0 to 63"},
      {{L"install", L"A", L"--affinity", L"1,,2", L"--", L"a"}, L"empty item"},
      {{L"set", L"A", L"--success-exit-codes", L"0,-1"}, L"without a sign"},
      {{L"set", L"A", L"--success-exit-codes", L"0x100000000"}, L"32 bits"},
      {{L"set", L"A", L"--success-exit-codes", L""}, L"(--clear removes it)"},
      {{L"set", L"A", L"--program-restart-reset", L"0"}, L"from 1 to 86400"},
      {{L"set", L"A", L"--program-restart-delay", L"3600001"}, L"from 0 to 3600000"},
      {{L"set", L"A", L"--program-restart=2"}, L"0 or 1"},
      {{L"set", L"A", L"--dump-keep-files", L"0"}, L"from 1 to 1000"},
      {{L"set", L"A", L"--dump-keep-files", L"1001"}, L"from 1 to 1000"},
      {{L"set", L"A", L"--dump-full-memory=2"}, L"0 or 1"},
  };
  // Each row has its own try block, so a mistake that is wrongly accepted or badly worded is
  // recorded and the remaining rows still run. An exception of another type is not caught here and
  // ends the loop.
  for (const Case& c : cases) {
    try {
      // The result is dropped on purpose: returning at all is the failure, recorded by the next
      // line.
      ParseCommand(c.arguments);
      ADD_FAILURE() << "accepted: " << (c.arguments.empty() ? "" : "...");
    } catch (const UsageError& error) {
      // The search works on the wide text; the copy to a narrow string serves only the output of a
      // failed check.
      EXPECT_NE(error.Text.find(c.says), std::wstring::npos)
          << std::string(error.Text.begin(), error.Text.end());
      // Required of each row, whatever its cause: the message must also tell the user where the
      // right usage is found.
      EXPECT_NE(error.Text.find(L"--help"), std::wstring::npos);
    }
  }
}

}  // namespace
}  // namespace ctl
