/*
 * Turns the soak's measured series into statistics, Markdown rows and one final report. Tests read
 * their run length from Size() and push finished text to the shared list behind Sections(). A
 * global GoogleTest environment, registered during static initialization, joins that list under a
 * header once the tests are over. It prints the report, then writes it to a file if
 * VEX_SOAK_REPORT is set.
 */
#include "e2e/soak_figures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <numeric>

namespace soak {
namespace {

// An unset variable, an empty one and one too long for the buffer all come back as an empty
// string.
std::wstring EnvironmentVariable(const wchar_t* name) {
  wchar_t value[1024] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, 1024);
  // On success the length excludes the NUL, so at most 1023 characters fit; for a longer value the
  // call returns the size it needs, 1024 or more.
  return length > 0 && length < 1024 ? value : L"";
}

// Lossy: each unit outside ASCII becomes '?', so the result suits messages, not opening files.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t unit : text) out += unit < 128 ? static_cast<char>(unit) : '?';
  return out;
}

}  // namespace

// The environment is read on the first call only, so tests and report agree on one size. The match
// is exact: "FULL" gives the shortened run.
const SoakSize& Size() {
  // The shortened races are three whole sweeps of the twelve stop times.
  static const SoakSize size = EnvironmentVariable(L"VEX_SOAK") == L"full"
                                   ? SoakSize{true, 200, 500}
                                   : SoakSize{false, 24, 36};
  return size;
}

std::string Format(const char* format, ...) {
  va_list arguments, again;
  va_start(arguments, format);
  va_copy(again, arguments);
  // The first pass only measures, and it uses up its argument list, hence the copy for the second.
  // A negative result, an encoding error, is clamped to 0 and gives empty text.
  std::string text(std::max(0, std::vsnprintf(nullptr, 0, format, arguments)), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  va_end(arguments);
  return text;
}

// Takes a copy, so sorting leaves the caller's series in run order, which QuartersOf needs. 4, 1,
// 3, 2 has the median (2 + 3) / 2 = 2.5; an empty series gives zeros.
Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  const double median =
      values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  return {values.front(), median, values.back()};
}

Quarters QuartersOf(const std::vector<double>& values) {
  if (values.empty()) return {};
  // Rounds down but never below one: 10 values compare the first 2 with the last 2 and skip the
  // middle 6, while a single value is both quarters.
  const size_t quarter = std::max<size_t>(1, values.size() / 4);
  const auto mean = [](auto begin, auto end) {
    return std::accumulate(begin, end, 0.0) / static_cast<double>(end - begin);
  };
  return {mean(values.begin(), values.begin() + quarter),
          mean(values.end() - quarter, values.end())};
}

// A series' row of a Markdown table: min | median | max | first quarter | last quarter.
std::string SeriesRow(const char* name, const std::vector<double>& values, const char* number) {
  const Spread spread = SpreadOf(values);
  const Quarters quarters = QuartersOf(values);
  // Formats in two passes: with number "%.1f" this yields "| %s | %.1f | ...", which the second
  // pass fills. So number must be a single conversion for a double.
  const std::string cells =
      Format("| %%s | %s | %s | %s | %s | %s |\n", number, number, number, number, number);
  return Format(cells.c_str(), name, spread.min, spread.median, spread.max, quarters.first,
                quarters.last);
}

// The sections that each part of the soak adds, printed and written when the run is over.
std::vector<std::string>& Sections() {
  static std::vector<std::string> sections;
  return sections;
}

namespace {

std::string Today() {
  SYSTEMTIME now = {};
  GetSystemTime(&now);
  return Format("%04u-%02u-%02u", now.wYear, now.wMonth, now.wDay);
}

// Processors, and under Wine the Linux kernel and the Wine version.
std::string Machine() {
  SYSTEM_INFO system = {};
  GetNativeSystemInfo(&system);
  std::string machine = Format("%lu processors", system.dwNumberOfProcessors);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  using WineVersion = const char*(CDECL*)();
  using HostVersion = void(CDECL*)(const char**, const char**);
  // Wine's ntdll exports these two functions; on Windows the lookups give null and the text ends
  // with ", Windows".
  const auto wine_version = reinterpret_cast<WineVersion>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  const auto host_version = reinterpret_cast<HostVersion>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_host_version")));
  if (host_version) {
    const char *system_name = nullptr, *release = nullptr;
    host_version(&system_name, &release);
    machine += Format(", %s %s", system_name, release);
  }
  machine += wine_version ? Format(", Wine %s", wine_version()) : ", Windows";
  return machine;
}

std::string FullReport(double seconds) {
  const auto* run = ::testing::UnitTest::GetInstance();
  std::string text = "# Reliability: the soak\n\n";
  text +=
      Format("Run on %s (UTC), %s. Command: %s. The whole run took %.0f s.\n\n", Today().c_str(),
             Machine().c_str(),
             Size().full ? "`./dev soak` (`soak_test.exe` with `VEX_SOAK=full`)"
                         : "`./dev test` (the shortened soak: `soak_test.exe` without `VEX_SOAK`)",
             seconds);
  text +=
      "Each host is the built `vexKeplow.exe`, started by Wine's SCM as a service; its "
      "program is the test child `testchild.exe`.\n\n";
  text += run->Passed() ? "Result: every check passed.\n"
                        : Format(
                              "Result: **%d of %d parts failed**; the test output has the "
                              "details.\n",
                              run->failed_test_count(), run->test_to_run_count());
  // Sections appear in the order in which the tests pushed them.
  for (const auto& section : Sections()) text += "\n" + section;
  text +=
      "\n## Under Wine\n\n"
      "- Handles are counted in the system handle table: `GetProcessHandleCount` answers 0 "
      "under Wine. The working set is the Linux process's resident set.\n"
      "- Wine's `CreateProcessW` rarely (about once in 1,800 starts) fails with "
      "ERROR_INTERNAL_ERROR (0x54F). A host that meets it ends with that code before running, "
      "as it must, and Wine's SCM that meets it starting the host refuses the start with it; "
      "such starts are counted above and left out of the figures, and more than one in a "
      "hundred would fail the soak.\n"
      "- Wine's SCM does not notice a host that ended without reporting stopped (the child's "
      "own end): the race judges those runs by the host's exit code, and uses a fresh service "
      "for each run.\n"
      "- Wine starts a command line of 32767 characters, which Windows refuses, and its code "
      "for a refused long path varies with the context (2, 3 or 123). The expected outcome of "
      "those values is therefore taken from a direct `CreateProcessW` of the same command "
      "line, made from the host's directory.\n";
  return text;
}

class FiguresWriter : public ::testing::Environment {
 public:
  // GoogleTest calls this after the last test, when the sections and the pass or fail result are
  // complete. Printing comes first, so the figures survive a file that can't be opened.
  void TearDown() override {
    const std::string report = FullReport(clock_.Milliseconds() / 1000);
    std::printf("\n======== soak figures ========\n%s======== end of soak figures ========\n",
                report.c_str());
    const std::wstring path = EnvironmentVariable(L"VEX_SOAK_REPORT");
    if (path.empty()) return;
    // Binary mode keeps line ends as a bare \n.
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (out == nullptr) {
      std::printf("could not write %s\n", Narrow(path).c_str());
      return;
    }
    std::fwrite(report.data(), 1, report.size(), out);
    std::fclose(out);
    std::printf("figures written to %s\n", Narrow(path).c_str());
  }

 private:
  // Starts when the environment is constructed, before main, so the reported time covers the whole
  // run.
  Stopwatch clock_;
};

// GoogleTest takes ownership of the environment and deletes it, so nothing here may. The variable
// exists so that its initializer does the registering before the tests run.
[[maybe_unused]] auto* const kFiguresWriter =
    ::testing::AddGlobalTestEnvironment(new FiguresWriter);

}  // namespace
}  // namespace soak
