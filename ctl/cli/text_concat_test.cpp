/*
 * Runs the join over a table of results, from no pieces at all to strings, literals, pointers and
 * views mixed.
 */
#include "ctl/cli/text_concat.h"

#include <gtest/gtest.h>

namespace ctl {
namespace {

TEST(ConcatTest, JoinsThePiecesInOrder) {
  const std::wstring path = L"C:\\a b\\c.exe";
  const wchar_t* const pointer = L"text";
  // The explicit length 3 keeps the text past the NUL; built from the pointer alone, the string
  // would be just "a" and the case would prove nothing.
  const std::wstring with_nul(L"a\0b", 3);
  const struct {
    std::wstring got, expected;
  } cases[] = {
      {Concat({}), L""},
      {Concat({L""}), L""},
      {Concat({L"", L"", L""}), L""},
      {Concat({L"one"}), L"one"},
      {Concat({L"no host at ", path}), L"no host at C:\\a b\\c.exe"},
      {Concat({path, L" (", pointer, L")"}), L"C:\\a b\\c.exe (text)"},
      {Concat({std::wstring_view(path).substr(3), L"|", L"", L"|"}), L"a b\\c.exe||"},
      // Pieces are counted, not ended by a NUL.
      {Concat({with_nul, with_nul}), std::wstring(L"a\0ba\0b", 6)},
      {Concat({L"\u00e9", L"\U0001F600"}), L"\u00e9\U0001F600"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace ctl
