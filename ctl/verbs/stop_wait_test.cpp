// How long stop, restart and remove wait, and a stop that meets a service still starting or
// already stopping: through a scripted SCM and a clock that moves only when the tool sleeps.
#include <gtest/gtest.h>

#include "ctl/tool.h"
#include "ctl/verbs/verbs.h"
#include "testing/scripted_scm.h"

namespace ctl {
namespace {

// Cuts each wide character to one char, which keeps ASCII as it is. The result goes into failure
// messages; the comparisons use the wide text.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

using testing_support::ScriptedParameters;
using testing_support::ScriptedScm;

TEST(CtlStopWait, ByDefaultTheWaitIsTheServicesWorstCaseStopPlusAMargin) {
  struct Case {
    const char* what;
    const wchar_t* verb;
    void (*values)(ScriptedParameters&);
    std::vector<std::wstring> options;
    DWORD seconds;
  };
  const Case cases[] = {
      {"no values: 2 x 5 s, the forced end, the margin", L"stop", [](ScriptedParameters&) {}, {},
       16},
      {"Ctrl+C: 3 waits of StopTimeout", L"stop",
       [](ScriptedParameters& p) {
         // StopCtrlC adds a third wait: 3 x 20 s, 1 s for the forced end and the 5 s margin make
         // 66 s.
         p.Number(L"StopCtrlC", 1);
         p.Number(L"StopTimeout", 20000);
       },
       {}, 66},
      {"captured output adds the drain", L"restart",
       [](ScriptedParameters& p) {
         // Two waits of 20 s, 1 s for the forced end, 1 s for the drain and the 5 s margin make 47
         // s.
         p.Number(L"StopTimeout", 20000);
         p.Text(L"OutputFile", L"C:\\logs\\out.txt");
       },
       {}, 47},
      {"a value the host cannot use counts as absent", L"remove",
       [](ScriptedParameters& p) { p.Text(L"StopTimeout", L"20000"); }, {}, 16},
      {"--wait wins", L"stop", [](ScriptedParameters& p) { p.Number(L"StopTimeout", 600000); },
       {L"--wait", L"7"}, 7},
  };
  for (const Case& c : cases) {
    // Made afresh for each case, so that no value set by one case reaches the next.
    ScriptedParameters parameters;
    c.values(parameters);
    ScriptedScm scm;  // a stop that never ends
    platform::ScopedAdminApi scoped(scm);
    std::vector<std::wstring> arguments = {c.verb, parameters.name};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(RunTool(arguments), ERROR_SERVICE_REQUEST_TIMEOUT) << c.what;
    // The message carries the computed seconds and the last state seen. STOP_PENDING shows that
    // the stop was taken and then waited for, not refused.
    EXPECT_NE(scm.Err().find(L"did not stop within " + std::to_wstring(c.seconds) + L" s; it is "
                                                                                     L"STOP_PENDING"),
              std::wstring::npos)
        << c.what << "\n"
        << Narrow(scm.Err());
  }
}

TEST(CtlStopWait, AStopMeetingAStartOrAStopUnderWayWaitsForIt) {
  struct Case {
    const char* what;
    DWORD state;
    int start_polls;
    int stops_taken;
  };
  const Case cases[] = {
      {"still starting: the stop is sent once it runs", SERVICE_START_PENDING, 5, 1},
      {"already stopping: nothing more to send", SERVICE_STOP_PENDING, 0, 0},
  };
  for (const Case& c : cases) {
    ScriptedParameters parameters;
    ScriptedScm scm;
    scm.state = c.state;
    scm.start_polls = c.start_polls;
    // Lets the stop come to an end; with the default, as in the test above, it would run into the
    // time-out.
    scm.stop_polls = 3;
    platform::ScopedAdminApi scoped(scm);
    EXPECT_EQ(RunTool({L"stop", parameters.name}), 0) << c.what << "\n" << Narrow(scm.Err());
    EXPECT_NE(scm.Out().find(parameters.name + L" is stopped."), std::wstring::npos)
        << c.what << "\n"
        << Narrow(scm.Out());
    // The output is the same in both cases, so this count is what tells a stop that was sent (1)
    // from one that was merely waited for (0).
    EXPECT_EQ(scm.stops_taken, c.stops_taken) << c.what;
  }
}

}  // namespace
}  // namespace ctl
