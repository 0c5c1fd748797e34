// The time the output side goes by: the clock read once per block of output, and the local
// time with the UTC offset in force then. Windows is asked for the offset at most once per
// minute of the clock (offsets change only on a whole minute), so a block costs one clock read.
#pragma once

#include <windows.h>

#include <cstdint>

namespace output {

// Times in 100-ns units since 1601-01-01, as FILETIME counts them.
inline constexpr int64_t kMillisecond = 10000;
inline constexpr int64_t kSecond = 1000 * kMillisecond;
inline constexpr int64_t kMinute = 60 * kSecond;
inline constexpr int64_t kHour = 60 * kMinute;
inline constexpr int64_t kDay = 24 * kHour;

struct LocalTime {
  int64_t Utc = 0;    // the instant
  int64_t Local = 0;  // the same instant on the local clock
  int OffsetMinutes() const { return static_cast<int>((Local - Utc) / kMinute); }
};

struct CivilTime {
  int Year, Month, Day, Hour, Minute, Second, Millisecond;
};
CivilTime ToCivil(int64_t time);
int64_t FromCivil(const CivilTime& civil);

class TLocalClock {
 public:
  LocalTime Now();
  // The local time of any instant (a file's last write), with the rules in force for it.
  static LocalTime At(int64_t utc);

 private:
  int64_t FMinute = -1;  // the clock's minute whose offset is known
  int64_t FOffset = 0;
};

}  // namespace output
