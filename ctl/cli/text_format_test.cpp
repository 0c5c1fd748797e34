#include "ctl/cli/text_format.h"

#include <gtest/gtest.h>

namespace ctl {
namespace {

TEST(TextTest, PutsEachPieceWhereTheFormatNamesIt) {
  const std::wstring path = L"C:\\a b\\c.exe";
  const wchar_t* const pointer = L"text";
  const std::wstring with_nul(L"a\0b", 3);
  const std::wstring with_placeholder = L"%1 %2";
  const struct {
    std::wstring got, expected;
  } cases[] = {
      {Text(""), L""},
      {Text("no pieces"), L"no pieces"},
      {Text("%1", L""), L""},
      {Text("no host at %1", path), L"no host at C:\\a b\\c.exe"},
      {Text("%1 (%2)", path, pointer), L"C:\\a b\\c.exe (text)"},
      // Out of order and repeated.
      {Text("%2, %1, %2", L"one", L"two"), L"two, one, two"},
      {Text("%1%2%3%4%5%6%7%8%9", L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9"),
       L"123456789"},
      // A '%' without a digit after it is itself; at the end too.
      {Text("%SystemRoot%\\x is 100%"), L"%SystemRoot%\\x is 100%"},
      {Text("%%1%", L"a"), L"%a%"},
      // A piece is copied as it is, its own '%1' and NULs included, and never read as a format.
      {Text("[%1]", with_placeholder), L"[%1 %2]"},
      {Text("%1|%1", with_nul), std::wstring(L"a\0b|a\0b", 7)},
      {Text("%1", std::wstring_view(path).substr(3)), L"a b\\c.exe"},
      {Text("-%1-", L"\u00e9\U0001F600"), L"-\u00e9\U0001F600-"},
      {Text("line\n\t%1", L"two"), L"line\n\ttwo"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace ctl
