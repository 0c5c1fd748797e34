#include "config/process_priority.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using config::ParseAffinity;
using config::ParsePriority;

TEST(ProcessPriority, TakesTheFiveClassesAndRefusesRealtimeAndAnythingElse) {
  struct Case {
    std::wstring text;
    DWORD expected;  // 0: refused
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {L"idle", IDLE_PRIORITY_CLASS},
      {L"below-normal", BELOW_NORMAL_PRIORITY_CLASS},
      {L"normal", NORMAL_PRIORITY_CLASS},
      {L"above-normal", ABOVE_NORMAL_PRIORITY_CLASS},
      {L"high", HIGH_PRIORITY_CLASS},
      {L"realtime", 0},
      {L"", 0},
      {L"High", 0},          // the words as documented, nothing else
      {L" high", 0},
      {L"high\0"s, 0},       // a NUL inside the data is never cut off
      {L"below normal", 0},
      {L"32", 0},            // the class's number is not a name
  };
  for (const Case& c : cases) {
    std::wstring problem;
    EXPECT_EQ(ParsePriority(c.text, problem), c.expected) << c.text.c_str();
    EXPECT_EQ(problem.empty(), c.expected != 0) << c.text.c_str();
  }
  std::wstring problem;
  ParsePriority(L"realtime", problem);
  EXPECT_NE(problem.find(L"starve"), std::wstring::npos) << problem;
}

TEST(ProcessAffinity, ReadsNumbersAndRangesAndRefusesWhatItCannotTakeWhole) {
  struct Case {
    std::wstring text;
    uint64_t expected;  // 0: refused
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {L"0", 0x1},
      {L"0-3,6", 0x4F},
      {L"6,0-3", 0x4F},
      {L" 1 , 2 - 3 ", 0xE},  // blanks around numbers
      {L"\t5", 0x20},
      {L"63", uint64_t{1} << 63},
      {L"0-63", ~uint64_t{0}},
      {L"007", 0x80},
      {L"", 0},
      {L" ", 0},
      {L"1,,2", 0},            // empty item
      {L"1,", 0},
      {L",1", 0},
      {L"3-1", 0},             // reversed range
      {L"1,1", 0},             // named twice
      {L"0-3,2", 0},           // inside a range named before
      {L"64", 0},              // past the 64 of one processor group
      {L"0-64", 0},
      {L"99999999999999999999", 0},  // never wraps round
      {L"-1", 0},
      {L"+1", 0},
      {L"1-", 0},
      {L"1-2-3", 0},
      {L"1;2", 0},
      {L"1 2", 0},             // blanks only around a number, not between two
      {L"0x3", 0},
      {L"\x0661", 0},           // a digit of another script
      {L"1\0" L"2"s, 0},       // NUL inside: refused, not cut to "1"
      {L"1\0"s, 0},
  };
  for (const Case& c : cases) {
    std::wstring problem;
    EXPECT_EQ(ParseAffinity(c.text, problem), c.expected) << c.text.c_str();
    EXPECT_EQ(problem.empty(), c.expected != 0) << c.text.c_str() << " " << problem.c_str();
  }
}

TEST(ProcessAffinity, ShortestTextReadsBackAsTheSameMask) {
  for (const uint64_t mask : {uint64_t{1}, uint64_t{0x4F}, uint64_t{0xA5}, ~uint64_t{0},
                              uint64_t{1} << 63 | 1}) {
    std::wstring problem;
    EXPECT_EQ(ParseAffinity(config::AffinityText(mask), problem), mask) << problem.c_str();
  }
  EXPECT_EQ(config::AffinityText(0x4F), L"0-3,6");
}

TEST(ProcessAffinity, MissingProcessorNamesTheFirstOneTheMachineLacks) {
  EXPECT_EQ(config::MissingProcessor(0x0F, 0xFF), L"");
  EXPECT_EQ(config::MissingProcessor(0x300, 0xFF),
            L"processor 8 is not on this machine (it has 0-7)");
  EXPECT_EQ(config::MissingProcessor(0x5, 0x3), L"processor 2 is not on this machine (it has 0-1)");
}

}  // namespace
