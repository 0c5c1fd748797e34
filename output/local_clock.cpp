/*
 * Converts between 100-ns counts since 1601 and calendar fields, and adds the local offset to an
 * instant. The calendar arithmetic counts days from 1970, so ToCivil and FromCivil shift by the
 * days between the two epochs. Now and At both get the offset from OffsetAt, which has Windows
 * convert the UTC fields and subtracts the two civil times; Now keeps the result for the current
 * minute.
 */
#include "output/local_clock.h"

#include "platform/win_api.h"

namespace output {

namespace {

constexpr int64_t kDaysFrom1601To1970 = 134774;

// Days since 1970-01-01 to and from the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last:
  // 1970-01-01 becomes day 306 of 1969, and the sum comes to 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Leap days are taken out before the division by 365. On an era's last day, 146096, this gives
  // 145999 / 365 = 399; without the last term it would be 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

SYSTEMTIME ToSystemTime(int64_t time) {
  const CivilTime c = ToCivil(time);
  SYSTEMTIME s = {};
  s.wYear = static_cast<WORD>(c.Year);
  s.wMonth = static_cast<WORD>(c.Month);
  s.wDay = static_cast<WORD>(c.Day);
  s.wHour = static_cast<WORD>(c.Hour);
  s.wMinute = static_cast<WORD>(c.Minute);
  s.wSecond = static_cast<WORD>(c.Second);
  s.wMilliseconds = static_cast<WORD>(c.Millisecond);
  return s;
}

// The local clock's lead over UTC at the instant; false when Windows cannot tell.
bool OffsetAt(int64_t utc, int64_t& offset) {
  const SYSTEMTIME universal = ToSystemTime(utc);
  SYSTEMTIME local = {};
  if (!platform::Os().SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) return false;
  const int64_t local_time =
      FromCivil({local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond,
                 local.wMilliseconds});
  // Both sides are cut to whole milliseconds, so they cancel exactly; subtracting utc itself would
  // leave its finer part in the offset.
  offset = local_time - FromCivil(ToCivil(utc));
  return true;
}

}  // namespace

CivilTime ToCivil(int64_t time) {
  const int64_t days = time / kDay;
  int64_t rest = time % kDay;
  CivilTime c = {};
  CivilFromDays(days - kDaysFrom1601To1970, c.Year, c.Month, c.Day);
  c.Hour = static_cast<int>(rest / kHour);
  rest %= kHour;
  c.Minute = static_cast<int>(rest / kMinute);
  rest %= kMinute;
  c.Second = static_cast<int>(rest / kSecond);
  c.Millisecond = static_cast<int>(rest % kSecond / kMillisecond);
  return c;
}

int64_t FromCivil(const CivilTime& c) {
  return (DaysFromCivil(c.Year, c.Month, c.Day) + kDaysFrom1601To1970) * kDay + c.Hour * kHour +
         c.Minute * kMinute + c.Second * kSecond + c.Millisecond * kMillisecond;
}

LocalTime TLocalClock::Now() {
  FILETIME now = {};
  platform::Os().GetSystemTimeAsFileTime(&now);
  const int64_t utc =
      static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  // FMinute advances only when OffsetAt succeeds, so a failure is retried on the next call.
  const int64_t minute = utc / kMinute;
  // Without an answer the last known offset stays (UTC before the first).
  if (minute != FMinute && OffsetAt(utc, FOffset)) FMinute = minute;
  return {utc, utc + FOffset};
}

// Uses no cached offset; when Windows cannot tell, offset stays 0 and Local equals Utc.
LocalTime TLocalClock::At(int64_t utc) {
  int64_t offset = 0;
  OffsetAt(utc, offset);
  return {utc, utc + offset};
}

}  // namespace output
