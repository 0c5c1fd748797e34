#include "config/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "launch/test_env_var.h"
#include "platform/os_error.h"
#include "testing/os_double.h"

namespace {

using config::ExpandEnvVars;
using config::ParseParam;
using config::SplitCommandLine;
using launch_test::ScopedEnvVar;

constexpr wchar_t kDirVariable[] = L"VEXKEPLOW_LAUNCH_TEST_DIR";
constexpr wchar_t kDirValue[] = L"D:\\tools dir";

std::string Narrow(const std::wstring& text) {  // readable failure output for any text
  std::string out;
  for (const wchar_t unit : text) {
    if (unit >= 32 && unit < 127) {
      out += static_cast<char>(unit);
    } else {
      char code[16];
      snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(unit));
      out += code;
    }
  }
  return out;
}

TEST(SplitCommandLine, SplitsPathFromParameters) {
  ScopedEnvVar dir(kDirVariable, kDirValue);
  struct Case {
    const wchar_t* value;
    const wchar_t* path;
    const wchar_t* params;
  } cases[] = {
      // Quoted path with spaces, two switches.
      {L"\"C:\\Program Files\\App\\app.exe\" -a -b", L"C:\\Program Files\\App\\app.exe", L"-a -b"},
      {L"\"C:\\Program Files\\App\\app.exe\"", L"C:\\Program Files\\App\\app.exe", L""},
      // Unquoted: the path ends at the first separator.
      {L"app.exe -a", L"app.exe", L"-a"},
      {L"app.exe", L"app.exe", L""},
      {L"C:\\Program Files\\App\\app.exe", L"C:\\Program", L"Files\\App\\app.exe"},
      // Tab, CR, LF and other control characters separate; inner separators stay.
      {L"app.exe\t-a", L"app.exe", L"-a"},
      {L"app.exe\r-a", L"app.exe", L"-a"},
      {L"app.exe\n-a", L"app.exe", L"-a"},
      {L"app.exe\x01-a\x1f", L"app.exe", L"-a"},
      {L"app.exe \t\r\n-a \t\r\n -b\t\r\n ", L"app.exe", L"-a \t\r\n -b"},
      // Separators before the path.
      {L" \t\r\n app.exe  -a", L"app.exe", L"-a"},
      // A quote never closed runs to the end.
      {L"\"C:\\a b\\app.exe -x\t-y ", L"C:\\a b\\app.exe -x\t-y ", L""},
      // Leading pairs of quotes are skipped with the separators after them.
      {L"\"\" \"C:\\a b\\app.exe\" -x", L"C:\\a b\\app.exe", L"-x"},
      {L"\"\"\"\" \"\" app.exe", L"app.exe", L""},
      {L"\"\"", L"", L""},
      // A quoted part anywhere joins the characters around it.
      {L"C:\\\"Program Files\"\\app.exe -x", L"C:\\Program Files\\app.exe", L"-x"},
      {L"\"C:\\a b\"\\app.exe -x", L"C:\\a b\\app.exe", L"-x"},
      {L"\"a b\"-x c", L"a b-x", L"c"},
      // Two quotes inside a token add nothing.
      {L"app\"\".exe -x", L"app.exe", L"-x"},
      {L"C:\\a\"\"b\"\"", L"C:\\ab", L""},
      // The parameter string is passed on as written.
      {L"app.exe -a \"b c\" %VEXKEPLOW_LAUNCH_TEST_DIR%  \"\"d", L"app.exe",
       L"-a \"b c\" %VEXKEPLOW_LAUNCH_TEST_DIR%  \"\"d"},
      // Environment references are expanded in the path only; undefined ones stay as written.
      {L"%VEXKEPLOW_LAUNCH_TEST_DIR%\\app.exe %VEXKEPLOW_LAUNCH_TEST_DIR%", L"D:\\tools dir\\app.exe",
       L"%VEXKEPLOW_LAUNCH_TEST_DIR%"},
      {L"\"%VEXKEPLOW_LAUNCH_TEST_DIR%\\app.exe\"", L"D:\\tools dir\\app.exe", L""},
      {L"%VEXKEPLOW_UNDEFINED_NAME%\\app.exe -x", L"%VEXKEPLOW_UNDEFINED_NAME%\\app.exe", L"-x"},
      // Only separators.
      {L" \t\r\n ", L"", L""},
      // Non-ASCII units, the no-break space among them, belong to the token.
      {L"app\u00A0name.exe\u00A0-x -y", L"app\u00A0name.exe\u00A0-x", L"-y"},
      {L"\u00A0app.exe \u00A0", L"\u00A0app.exe", L"\u00A0"},
      {L"C:\\\u00DCn\u00EFc\u00F8d\u00E9\\\u4E2D\U0001F600.exe -x", L"C:\\\u00DCn\u00EFc\u00F8d\u00E9\\\u4E2D\U0001F600.exe", L"-x"},
      {L"\xFFFF\xD800 x", L"\xFFFF\xD800", L"x"},  // a lone surrogate is a unit like any other
  };
  for (const auto& c : cases) {
    std::wstring params = L"start parameters";
    EXPECT_EQ(SplitCommandLine(c.value, params), c.path) << Narrow(c.value);
    EXPECT_EQ(params, c.params) << Narrow(c.value);
  }
}

TEST(SplitCommandLine, EmptyValueFailsWithoutCodeAndKeepsParams) {
  std::wstring params = L"start parameters";
  try {
    SplitCommandLine(L"", params);
    FAIL() << "an empty command line was accepted";
  } catch (const platform::EOSError&) {
    FAIL() << "an empty command line is no Windows failure";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Empty command line");
  }
  EXPECT_EQ(params, L"start parameters");
}

TEST(ParseParam, StopsAtTheFirstSeparatorOrNulAfterTheToken) {
  struct Case {
    std::wstring text;
    size_t start;
    const wchar_t* token;
    size_t position;
  } cases[] = {
      {L"  abc def", 0, L"abc", 5},
      {L"abc def", 3, L"def", 7},
      {L"abc", 3, L"", 3},
      {L"\"\"", 0, L"", 2},
      {L"\"a b\"c d", 0, L"a bc", 6},
      {std::wstring(L"ab\0cd", 5), 0, L"ab", 2},
      {std::wstring(L"\"a b\0cd\"", 8), 0, L"a b", 4},   // an open quote stays on the NUL
      {std::wstring(L"  \0 abc", 7), 0, L"", 2},           // the text ends at its NUL
      {std::wstring(L"\"\0\"", 3), 0, L"", 1},             // no pair: the second quote is past the end
  };
  for (const auto& c : cases) {
    const auto parsed = ParseParam(c.text, c.start);
    EXPECT_EQ(parsed.Token, c.token) << Narrow(c.text) << " from " << c.start;
    EXPECT_EQ(parsed.Position, c.position) << Narrow(c.text) << " from " << c.start;
  }
}

// Random command lines from the characters that matter to the parser.
class CommandLineGenerator {
 public:
  explicit CommandLineGenerator(unsigned seed) : random_(seed) {}
  std::wstring Next() {
    static const std::vector<wchar_t> kUnits = {
        L' ', L'\t', L'\r', L'\n', 0x01, 0x1F, L'"', L'"', L'"', L'%', L'%', L'a', L'Z',
        L'\\', L':', L'.', L'-', L'=', 0x7F, 0x80, 0xA0, 0xE9, 0x4E2D, 0xD83D, 0xDE00, 0xFFFF};
    std::uniform_int_distribution<size_t> length(1, 24), pick(0, kUnits.size() - 1);
    std::wstring text(length(random_), L' ');
    for (auto& unit : text) unit = kUnits[pick(random_)];
    return text;
  }

 private:
  std::mt19937 random_;
};

bool IsBlank(wchar_t unit) { return static_cast<char16_t>(unit) <= 32; }

TEST(SplitCommandLine, HoldsItsPromisesForRandomText) {
  // Percent references may name real variables; a quote in the path is then the expansion's.
  constexpr unsigned kSeed = 20240611;
  constexpr int kRounds = 20000;
  CommandLineGenerator generator(kSeed);
  for (int round = 0; round < kRounds; ++round) {
    const std::wstring value = generator.Next();
    const std::string context = "seed " + std::to_string(kSeed) + " round " +
                                std::to_string(round) + ": " + Narrow(value);

    const auto parsed = ParseParam(value, 0);
    ASSERT_EQ(parsed.Token.find(L'"'), std::wstring::npos) << context;
    ASSERT_LE(parsed.Position, value.size()) << context;
    ASSERT_TRUE(parsed.Position == value.size() || IsBlank(value[parsed.Position])) << context;
    if (value.find(L'"') == std::wstring::npos) {  // without quotes: the first run of non-blanks
      size_t first = 0;
      while (first < value.size() && IsBlank(value[first])) ++first;
      size_t end = first;
      while (end < value.size() && !IsBlank(value[end])) ++end;
      ASSERT_EQ(parsed.Token, value.substr(first, end - first)) << context;
    }

    std::wstring params = L"start parameters";
    const std::wstring path = SplitCommandLine(value, params);
    if (path.find(L'"') != std::wstring::npos) {
      ASSERT_NE(parsed.Token.find(L'%'), std::wstring::npos) << "a quote with no expansion, " << context;
    }
    if (!params.empty()) {
      ASSERT_FALSE(IsBlank(params.front())) << context;
      ASSERT_FALSE(IsBlank(params.back())) << context;
    }
    // Exactly what follows the token, less the separators at its ends.
    std::wstring rest = value.substr(parsed.Position);
    while (!rest.empty() && IsBlank(rest.back())) rest.pop_back();
    ASSERT_TRUE(rest.ends_with(params)) << context;
    ASSERT_EQ(rest.find_first_not_of(L" \t\r\n\x01\x1f"), params.empty() ? std::wstring::npos
                                                                          : rest.size() - params.size())
        << context;
  }
}

TEST(ExpandEnvVars, LongExpansionsStayWhole) {
  for (const size_t length : {1u, 259u, 260u, 261u, 4000u, 10000u}) {
    const std::wstring value(length, L'x');
    ScopedEnvVar variable(kDirVariable, value);
    EXPECT_EQ(ExpandEnvVars(L"%VEXKEPLOW_LAUNCH_TEST_DIR%"), value) << length;
    EXPECT_EQ(ExpandEnvVars(L"C:\\%VEXKEPLOW_LAUNCH_TEST_DIR%\\a.exe"), L"C:\\" + value + L"\\a.exe")
        << length;
  }
  EXPECT_EQ(ExpandEnvVars(L""), L"");
}

// ExpandEnvironmentStringsW that answers with a fixed count, or with one more than any buffer.
class ExpandDouble : public testing_support::OsDouble {
 public:
  explicit ExpandDouble(std::vector<DWORD> counts) : counts_(std::move(counts)) {}
  DWORD ExpandEnvironmentStringsW(const wchar_t* source, wchar_t* buffer, DWORD size) override {
    sizes.push_back(size);
    const DWORD real = RealWinApi::ExpandEnvironmentStringsW(source, buffer, size);
    if (calls_ >= counts_.size()) return real;
    const DWORD count = counts_[calls_++];
    return count == kMoreThanGiven ? size + 1 : count;
  }
  static constexpr DWORD kMoreThanGiven = 0xFFFFFFFF;
  std::vector<DWORD> sizes;

 private:
  std::vector<DWORD> counts_;
  size_t calls_ = 0;
};

TEST(ExpandEnvVars, ReportedFailureGivesEmptyPath) {
  struct Case {
    const char* name;
    std::vector<DWORD> counts;
    std::vector<DWORD> sizes;
  } cases[] = {
      {"failure at once", {0}, {260}},
      {"never fits", {300, ExpandDouble::kMoreThanGiven}, {260, 300}},
      {"fits, then fails", {300, 0}, {260, 300}},
  };
  for (const auto& c : cases) {
    ExpandDouble os(c.counts);
    platform::ScopedWinApi scope(os);
    std::wstring params;
    EXPECT_EQ(SplitCommandLine(L"C:\\app.exe -x", params), L"") << c.name;
    EXPECT_EQ(params, L"-x") << c.name << ": the parameters do not depend on the expansion";
    EXPECT_EQ(os.sizes, c.sizes) << c.name;
  }
}

}  // namespace
