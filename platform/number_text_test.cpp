/*
 * Checks DecimalText at zero, at small values of several integer types and at the 64-bit extremes,
 * where the sign and the digit count matter most.
 */
#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <limits>

namespace {

using platform::DecimalText;

TEST(NumberTextTest, DecimalTextWritesEveryIntegerTypeAsToWstringWould) {
  EXPECT_EQ(DecimalText(0), L"0");
  EXPECT_EQ(DecimalText(7u), L"7");
  EXPECT_EQ(DecimalText(1061ul), L"1061");
  EXPECT_EQ(DecimalText(std::numeric_limits<DWORD>::max()), L"4294967295");
  EXPECT_EQ(DecimalText(-1), L"-1");
  EXPECT_EQ(DecimalText(-40), L"-40");
  EXPECT_EQ(DecimalText(std::numeric_limits<int64_t>::min()), L"-9223372036854775808");
  // Twenty digits, the most a 64-bit magnitude needs.
  EXPECT_EQ(DecimalText(std::numeric_limits<uint64_t>::max()), L"18446744073709551615");
}

}  // namespace
