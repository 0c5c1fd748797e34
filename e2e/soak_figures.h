// The soak's size and figures: how long a run is, the statistics of its series, and the report
// that the soak prints (and writes to the file that VEX_SOAK_REPORT names) when it is over.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace soak {

struct SoakSize {
  bool full;
  int cycles;
  int races;
};

// VEX_SOAK=full gives the long run; otherwise the shortened one of every test run.
const SoakSize& Size();

std::string Format(const char* format, ...);

class Stopwatch {
 public:
  Stopwatch() { QueryPerformanceCounter(&start_); }
  double Milliseconds() const {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(now.QuadPart - start_.QuadPart) /
           static_cast<double>(frequency.QuadPart);
  }

 private:
  LARGE_INTEGER start_;
};

struct Spread {
  double min = 0, median = 0, max = 0;
};
Spread SpreadOf(std::vector<double> values);

// Means of the first and the last quarter of a series in run order: the trend.
struct Quarters {
  double first = 0, last = 0;
};
Quarters QuartersOf(const std::vector<double>& values);

// A series' row of a Markdown table: min | median | max | first quarter | last quarter.
std::string SeriesRow(const char* name, const std::vector<double>& values, const char* number);
inline constexpr char kSeriesHeader[] =
    "| Figure | min | median | max | first quarter, mean | last quarter, mean |\n"
    "|---|---:|---:|---:|---:|---:|\n";

// The sections that each part of the soak adds to the report.
std::vector<std::string>& Sections();

}  // namespace soak
