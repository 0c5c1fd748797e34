#include "launch/argument_quoting.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>  // after windows.h, which it needs

#include <string>
#include <vector>

#include "config/command_line.h"

namespace {

// What the program's own splitting makes of "prog" followed by the quoted arguments.
std::vector<std::wstring> SplitAgain(const std::wstring& arguments) {
  const std::wstring command_line = L"prog" + arguments;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(command_line.c_str(), &count);
  std::vector<std::wstring> split;
  for (int i = 1; i < count; ++i) split.emplace_back(argv[i]);
  LocalFree(argv);
  return split;
}

struct HardArgument {
  const wchar_t* argument;
  const wchar_t* always;  // as QuoteArgument writes it with Quoting::Always
};

const HardArgument kHardArguments[] = {
    {L"plain", L"\"plain\""},
    {L"", L"\"\""},
    {L"two words", L"\"two words\""},
    {L"tab\there", L"\"tab\there\""},
    {L"C:\\data\\", L"\"C:\\data\\\\\""},      // a trailing backslash is doubled
    {L"a\\\\", L"\"a\\\\\\\\\""},              // so is a trailing run
    {L"q\"q", L"\"q\\\"q\""},                  // an embedded quote is escaped
    {L"\\\"", L"\"\\\\\\\"\""},                // a backslash before a quote: doubled
    {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},      // a run before a quote: doubled
    {L"C:\\mid\\path", L"\"C:\\mid\\path\""},  // backslashes elsewhere stand
    {L"\"", L"\"\\\"\""},
    {L"Grüße 日本", L"\"Grüße 日本\""},
};

TEST(ArgumentQuoting, AlwaysQuotedAndSplitBackExactly) {
  for (const auto& c : kHardArguments) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.argument)));
    EXPECT_EQ(launch::QuoteArgument(c.argument), c.always);
    EXPECT_EQ(SplitAgain(L" " + launch::QuoteArgument(c.argument)),
              std::vector<std::wstring>{c.argument});
  }
}

TEST(ArgumentQuoting, WhenNeededLeavesSimpleArgumentsBare) {
  EXPECT_EQ(launch::QuoteArgument(L"--port", launch::Quoting::WhenNeeded), L"--port");
  EXPECT_EQ(launch::QuoteArgument(L"C:\\dir\\", launch::Quoting::WhenNeeded), L"C:\\dir\\");
  EXPECT_EQ(launch::QuoteArgument(L"", launch::Quoting::WhenNeeded), L"\"\"");
  EXPECT_EQ(launch::QuoteArgument(L"a b\\", launch::Quoting::WhenNeeded), L"\"a b\\\\\"");
}

TEST(ArgumentQuoting, JoinedArgumentsSplitBackExactly) {
  std::vector<std::wstring> all;
  for (const auto& c : kHardArguments) all.emplace_back(c.argument);
  all.emplace_back(L"--port");
  all.emplace_back(L"8080");
  EXPECT_EQ(SplitAgain(launch::JoinArguments(all)), all);
  EXPECT_EQ(launch::JoinArguments({}), L"");
  EXPECT_EQ(launch::JoinArguments({L"--port", L"80"}), L" --port 80");
}

// The host trims every code from 0 to 32 from both ends of its parameters: an argument that
// starts or ends with one (a control character, a blank) must still reach the program whole.
TEST(ArgumentQuoting, ControlCharactersAtTheEndsSurviveTheHostsTrimming) {
  const std::vector<std::vector<std::wstring>> cases = {
      {L"abc\x01"},
      {L"x", L"\r"},
      {L"\x01lead", L"mid\x02dle"},
      {L"\x1f"},
      {L"\v", L"\f", L"\x7f"},
      {L"tail\n"},
      {L"a", L"\x1b[2J"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    std::wstring params;
    const std::wstring program =
        config::SplitCommandLine(L"\"C:\\app.exe\"" + launch::JoinArguments(arguments), params);
    EXPECT_EQ(program, L"C:\\app.exe");
    EXPECT_EQ(SplitAgain(L" " + params), arguments);
  }
}

}  // namespace
