/*
 * Checks period bounds and rotated names against calendar times worked out by hand. The first test
 * takes each local time through PeriodStart, then feeds that start to both RotatedFileName and
 * PeriodEnd. The second builds names, checks their order and parses them back, then tries near
 * misses. It works on strings and numbers alone and creates no files.
 */
#include "output/rotation_period.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "output/local_clock.h"

namespace {

TEST(RotationPeriod, PeriodsStartAtMultiplesAfterMidnightAndNameTheirStart) {
  const output::OutputName name = output::SplitOutputName(L"D:\\logs\\myapp.log");
  EXPECT_EQ(name.Folder, L"D:\\logs\\");
  struct Case {
    DWORD minutes;
    output::CivilTime local;
    const wchar_t* file;
    // The first moment after the period: 18:42:59.999 still belongs to the minute that ends at
    // 18:43.
    output::CivilTime end;
  } cases[] = {
      {1440, {2026, 12, 15, 18, 42, 7, 0}, L"myapp.2026-12-15.log", {2026, 12, 16, 0, 0, 0, 0}},
      {60, {2026, 12, 15, 18, 42, 7, 0}, L"myapp.2026-12-15T1800.log", {2026, 12, 15, 19, 0, 0, 0}},
      {1, {2026, 12, 15, 18, 42, 59, 999}, L"myapp.2026-12-15T1842.log",
       {2026, 12, 15, 18, 43, 0, 0}},
      // 7 does not divide a day: the last period of the day is cut short at midnight.
      {7, {2026, 12, 15, 23, 59, 0, 0}, L"myapp.2026-12-15T2355.log", {2026, 12, 16, 0, 0, 0, 0}},
      {7, {2026, 12, 16, 0, 6, 0, 0}, L"myapp.2026-12-16T0000.log", {2026, 12, 16, 0, 7, 0, 0}},
      // Weeks begin on Monday (2026-12-14).
      {10080, {2026, 12, 20, 23, 0, 0, 0}, L"myapp.2026-12-14.log", {2026, 12, 21, 0, 0, 0, 0}},
      {2880, {2026, 12, 15, 1, 0, 0, 0}, L"myapp.2026-12-15.log", {2026, 12, 17, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minutes);
    const int64_t start = output::PeriodStart(output::FromCivil(c.local), c.minutes);
    EXPECT_EQ(output::RotatedFileName(name, start, c.minutes, 0), c.file);
    EXPECT_EQ(output::PeriodEnd(start, c.minutes), output::FromCivil(c.end));
  }
}

TEST(RotationPeriod, RotatedNamesAreRecognisedAndSortInOrder) {
  const output::OutputName name = output::SplitOutputName(L"C:\\x\\myapp.log");
  // 18:00 is already the start of an hourly period, so it can be passed to RotatedFileName without
  // PeriodStart.
  const int64_t day = output::FromCivil({2026, 12, 15, 18, 0, 0, 0});
  const std::wstring ordered[] = {
      output::RotatedFileName(name, day, 60, 1), output::RotatedFileName(name, day, 60, 2),
      output::RotatedFileName(name, day, 60, 10),
      output::RotatedFileName(name, day + output::kHour, 60, 0)};
  EXPECT_EQ(ordered[0], L"myapp.2026-12-15T1800.001.log");
  // Padding makes this hold: .002 sorts before .010, where a bare 2 would sort after 10.
  for (size_t i = 1; i < std::size(ordered); ++i) EXPECT_LT(ordered[i - 1], ordered[i]);
  for (const std::wstring& file : ordered) {
    std::wstring period;
    DWORD piece = 0;
    EXPECT_TRUE(output::ParseRotatedFileName(name, file, period, piece)) << file;
  }
  std::wstring period;
  DWORD piece = 0;
  EXPECT_TRUE(output::ParseRotatedFileName(name, L"myapp.2026-12-15T1800.002.log", period, piece));
  EXPECT_EQ(period, L"2026-12-15T1800");
  EXPECT_EQ(piece, 2u);
  // In turn: two names too short to hold a date, a wrong extension, a time without minutes, a
  // letter in the month, a piece of two digits instead of three, and another stem.
  for (const wchar_t* other : {L"myapp.log", L"myapp.log.1", L"myapp.2026-12-15.txt",
                               L"myapp.2026-12-15T18.log", L"myapp.2026-1x-15.log",
                               L"myapp.2026-12-15.01.log", L"other.2026-12-15.log"})
    EXPECT_FALSE(output::ParseRotatedFileName(name, other, period, piece)) << other;
  // No extension: the period goes at the end.
  EXPECT_EQ(output::RotatedFileName(output::SplitOutputName(L"C:\\x.d\\myapp"), day, 1440, 0),
            L"myapp.2026-12-15");
}

}  // namespace
