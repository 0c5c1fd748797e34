/*
 * Runs ParseExitCodeList over accepted and refused texts and checks that ExitCodeListProblem gives
 * the same reason.
 */
#include "config/exit_code_list.h"

#include <gtest/gtest.h>

namespace config {
namespace {

TEST(ExitCodeList, ReadsDecimalAndHexAndRefusesWhatItCannotTakeWhole) {
  // The NUL case writes its literal in two pieces because \03 in one piece would be a single octal
  // escape; the length 3 keeps the NUL in the string.
  const struct {
    std::wstring text;
    std::vector<DWORD> codes;     // empty: refused
    const wchar_t* problem = L"";  // a part of the reason
  } cases[] = {
      {L"0", {0}},
      {L"0,3", {0, 3}},
      {L" 0 , 3 ", {0, 3}},
      {L"4294967295", {0xFFFFFFFF}},
      {L"0xC0000005,0XffFFffFF,0x0", {0xC0000005, 0xFFFFFFFF, 0}},
      {L"0x00000000001", {1}},  // leading zeros hold no bits
      {L"", {}, L"empty item"},
      {L" ", {}, L"empty item"},
      {L"1,,2", {}, L"empty item"},
      {L"1,", {}, L"empty item"},
      {L",1", {}, L"empty item"},
      {L"-1", {}, L"sign"},
      {L"+3", {}, L"sign"},
      {L"4294967296", {}, L"32 bits"},
      {L"0x100000000", {}, L"32 bits"},
      {L"99999999999999999999999", {}, L"32 bits"},
      {L"0x", {}, L"not a decimal"},
      {L"0xG", {}, L"not a decimal"},
      {L"3 4", {}, L"not a decimal"},
      {L"1;2", {}, L"not a decimal"},
      {L"\uff11", {}, L"not a decimal"},  // a full-width digit is no digit
      {std::wstring(L"0\0" L"3", 3), {}, L"NUL"},
      {L"0\t,3", {}, L"control"},
      {L"0\r\n", {}, L"control"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::wstring problem;
    EXPECT_EQ(ParseExitCodeList(c.text, problem), c.codes);
    // An empty expected part is found in any text, so for accepted lists it is the next check that
    // demands an empty problem.
    EXPECT_NE(problem.find(c.problem), std::wstring::npos) << testing::PrintToString(problem);
    EXPECT_EQ(problem.empty(), !c.codes.empty());
    EXPECT_EQ(ExitCodeListProblem(c.text), problem);
  }
}

}  // namespace
}  // namespace config
