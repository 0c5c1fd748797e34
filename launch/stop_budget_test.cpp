/*
 * Checks the upper bound on a stop's length against a table of option sets, each built from
 * default options with a few fields changed. One loop passes every row through
 * WorstCaseStopMilliseconds and compares the sum. The expected sums are spelled out in plain
 * numbers instead of the header's constants, so changing an allowance or an option's default makes
 * rows fail here until they are worked out again.
 */
#include "launch/stop_budget.h"

#include <gtest/gtest.h>

namespace launch {
namespace {

TEST(StopBudget, WorstCaseIsEveryWaitInFullThenTheForcedEndAndTheDrain) {
  struct Case {
    const char* what;
    config::ServiceOptions options;
    // Milliseconds, written as waits times StopTimeout plus the fixed allowances.
    DWORD worst;
  };
  // Each call starts from fresh defaults, so no row inherits another's change.
  auto with = [](auto change) {
    config::ServiceOptions options;
    change(options);
    return options;
  };
  const Case cases[] = {
      {"no values: the window close and the quit", {}, 2 * 5000 + 1000},
      {"Ctrl+C adds a wait", with([](config::ServiceOptions& o) { o.StopCtrlC = true; }), 3 * 5000 + 1000},
      {"the tree stop adds none", with([](config::ServiceOptions& o) { o.StopProcessTree = true; }),
       2 * 5000 + 1000},
      {"StopTimeout sizes each wait", with([](config::ServiceOptions& o) { o.StopTimeout = 100; }),
       2 * 100 + 1000},
      {"captured output adds the drain",
       with([](config::ServiceOptions& o) { o.OutputFile = L"C:\\logs\\out.txt"; }), 2 * 5000 + 2000},
      {"an error file alone is captured output too",
       with([](config::ServiceOptions& o) { o.ErrorFile = L"C:\\logs\\err.txt"; }), 2 * 5000 + 2000},
      {"a stop command has a wait of its own and the end of its tree",
       with([](config::ServiceOptions& o) { o.StopCommand = L"C:\\app\\ctl.exe stop"; }),
       3 * 5000 + 1000 + 1000},
      {"the largest values",
       with([](config::ServiceOptions& o) {
         o.StopCtrlC = true;
         o.StopTimeout = 600000;
         o.OutputFile = L"C:\\logs\\out.txt";
       }),
       3 * 600000 + 2000},
      {"a post-stop command adds its time and the end of its tree",
       with([](config::ServiceOptions& o) { o.PostStopCommand = L"C:\\tools\\lb.exe remove"; }),
       2 * 5000 + 1000 + 30 * 1000 + 1000},
      {"a dump folder adds the dump's time before the forced end",
       with([](config::ServiceOptions& o) { o.DumpFolder = L"C:\\dumps"; }), 2 * 5000 + 30000 + 1000},
      {"a dump of all memory is given longer",
       with([](config::ServiceOptions& o) {
         o.DumpFolder = L"C:\\dumps";
         // Counts only together with DumpFolder: without a folder the allowance is 0 whatever this
         // says.
         o.DumpFullMemory = true;
       }),
       2 * 5000 + 120000 + 1000},
      {"a recycle ends the program before a stop that came meanwhile is taken",
       with([](config::ServiceOptions& o) { o.ProgramRestart = true; }), 2 * 5000 + 1000 + 5000},
      {"and with the tree, its job too",
       with([](config::ServiceOptions& o) {
         o.ProgramRestart = true;
         // Adds its 5000 only because ProgramRestart is set as well; alone it leaves the sum
         // unchanged, as an earlier row shows.
         o.StopProcessTree = true;
       }),
       2 * 5000 + 1000 + 2 * 5000},
      {"a post-start command adds nothing",
       with([](config::ServiceOptions& o) { o.PostStartCommand = L"C:\\tools\\lb.exe add"; }),
       2 * 5000 + 1000},
      {"the largest values with a stop command",
       with([](config::ServiceOptions& o) {
         o.StopCtrlC = true;
         o.StopTimeout = 600000;
         o.OutputFile = L"C:\\logs\\out.txt";
         // Makes the fourth wait, besides Ctrl+C, the window close and the quit. The 3000 is 1000
         // each for the forced end, the command's end and the drain: 2403000 in all.
         o.StopCommand = L"C:\\app\\ctl.exe stop";
       }),
       4 * 600000 + 3000},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the label tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(WorstCaseStopMilliseconds(c.options), c.worst) << c.what;
}

}  // namespace
}  // namespace launch
