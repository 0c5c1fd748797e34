/*
 * Covers three layers of the environment options: how ParseCommand turns arguments into a Command,
 * how MergeEntries combines stored entries with the ones asked for, and which names LooksSecret
 * picks out. The tests share no state. The tables carry one case per row, and the failure message
 * names the row, so a new rule needs only a new row.
 */
#include "ctl/service/environment_options.h"

#include <gtest/gtest.h>

#include "ctl/cli/command.h"
#include "ctl/cli/failure.h"

namespace ctl {
namespace {

using Entries = std::vector<std::wstring>;

TEST(CtlEnvironment, OptionsAreParsedInTheOrderGiven) {
  // Both spellings, "--env X" and "--env=X", must land in one list in the order given. In
  // --env=PATH=%PATH%;C:\tools only the first equals sign ends the option, so the entry keeps its
  // own.
  const Command install =
      ParseCommand({L"install", L"A", L"--env", L"NODE_ENV=production", L"--depends-on", L"Tcpip",
                    L"--env=PATH=%PATH%;C:\\tools", L"--env", L"GONE=", L"--depends-on",
                    L"Db \u00e9", L"--", L"C:\\a.exe"});
  EXPECT_EQ(install.env, (Entries{L"NODE_ENV=production", L"PATH=%PATH%;C:\\tools", L"GONE="}));
  EXPECT_EQ(install.depends_on, (Entries{L"Tcpip", L"Db \u00e9"}));

  const Command set = ParseCommand({L"set", L"A", L"--unset-env", L"OLD", L"--clear", L"env",
                                    L"--clear", L"depends-on"});
  EXPECT_EQ(set.unset_env, Entries{L"OLD"});
  // The two --clear options take different routes: env becomes a ProgramEnvironment value marked
  // Clear, depends-on becomes an empty list in depends_on. That is why one value is expected, and
  // ASSERT guards the index below.
  ASSERT_EQ(set.values.size(), 1u);
  EXPECT_STREQ(set.values[0].Value->Name, L"ProgramEnvironment");
  EXPECT_TRUE(set.values[0].Clear);
  EXPECT_EQ(set.depends_on, Entries{});  // given, and empty: no dependencies

  EXPECT_FALSE(ParseCommand({L"set", L"A", L"--env", L"X=1"}).depends_on) << "left unchanged";
  for (const wchar_t* verb : {L"show", L"status"})
    EXPECT_TRUE(ParseCommand({verb, L"A", L"--json"}).json) << verb;
  EXPECT_TRUE(ParseCommand({L"list", L"--json"}).json);

  struct Case {
    std::vector<std::wstring> arguments;
    const wchar_t* says;
  };
  // The clash of --depends-on and --clear depends-on is listed in both orders, so the check may
  // not rely on which option comes first.
  const Case mistakes[] = {
      {{L"install", L"A", L"--env", L"NOEQUALS", L"--", L"a"}, L"--env takes NAME=VALUE"},
      {{L"install", L"A", L"--env", L"=x", L"--", L"a"}, L"--env takes NAME=VALUE"},
      {{L"install", L"A", L"--unset-env", L"X", L"--", L"a"}, L"unknown option --unset-env"},
      {{L"set", L"A", L"--unset-env", L"X=1"}, L"takes a variable's NAME"},
      {{L"set", L"A", L"--depends-on", L""}, L"needs a service name"},
      {{L"set", L"A", L"--depends-on", L"B", L"--clear", L"depends-on"}, L"exclude each other"},
      {{L"set", L"A", L"--clear", L"depends-on", L"--depends-on", L"B"}, L"exclude each other"},
      {{L"start", L"A", L"--json"}, L"unknown option --json"},
      {{L"install", L"A", L"--json", L"--", L"a"}, L"unknown option --json"},
  };
  for (const Case& c : mistakes) {
    try {
      ParseCommand(c.arguments);
      // Reached only when ParseCommand returns. The plain narrowing of the text is enough because
      // the expected messages are ASCII.
      ADD_FAILURE() << "accepted: " << std::string(c.says, c.says + wcslen(c.says));
    } catch (const UsageError& error) {
      EXPECT_NE(error.Text.find(c.says), std::wstring::npos)
          << std::string(error.Text.begin(), error.Text.end());
    }
  }
}

TEST(CtlEnvironment, SetReplacesEntriesInPlaceAddsNewOnesAndUnsets) {
  struct Case {
    const char* what;
    Entries stored, given, unset, expected;
  };
  // In the third case P stands at positions 0 and 2. Both new P entries go in at 0, the later
  // stored P disappears, and X=1 moves from position 1 to 2.
  const Case cases[] = {
      {"replaced in place, any case", {L"A=1", L"B=2", L"C=3"}, {L"b=20"}, {}, {L"A=1", L"b=20", L"C=3"}},
      {"added at the end", {L"A=1"}, {L"Z=26", L"M=13"}, {}, {L"A=1", L"Z=26", L"M=13"}},
      {"every stored entry of the name goes, the new ones stand where the first stood",
       {L"P=%P%;a", L"X=1", L"P=%P%;b"}, {L"P=%P%;c", L"P=%P%;d"}, {},
       {L"P=%P%;c", L"P=%P%;d", L"X=1"}},
      {"unset removes every entry of the name; a missing name changes nothing",
       {L"A=1", L"a=2", L"B=3"}, {}, {L"A", L"NOPE"}, {L"B=3"}},
      {"a removing entry (NAME=) is an entry like any other",
       {L"A=1"}, {L"A="}, {}, {L"A="}},
  };
  for (const Case& c : cases) EXPECT_EQ(MergeEntries(c.stored, c.given, c.unset), c.expected) << c.what;
}

TEST(CtlEnvironment, NamesThatSuggestASecret) {
  // Matching has to ignore case (ApiKey, client_secret) and find the word inside a longer name;
  // Passwd does not contain "password" and must match too.
  for (const wchar_t* name : {L"DB_PASSWORD", L"ApiKey", L"GITHUB_TOKEN", L"client_secret",
                              L"AWS_SECRET_ACCESS_KEY", L"Passwd", L"AZURE_CREDENTIALS"})
    EXPECT_TRUE(LooksSecret(name)) << std::wstring(name).size();
  for (const wchar_t* name : {L"PATH", L"NODE_ENV", L"JAVA_HOME", L"PORT"})
    EXPECT_FALSE(LooksSecret(name));
}

}  // namespace
}  // namespace ctl
