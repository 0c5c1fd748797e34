// How long stop, restart and remove wait, and a stop that meets a service still starting or
// already stopping: through a scripted SCM and a clock that moves only when the tool sleeps.
#include <gtest/gtest.h>

#include "ctl/verbs.h"
#include "launch/parameters_key.h"
#include "testing/admin_double.h"
#include "testing/child_script.h"

namespace ctl {
namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// One service whose state moves on with each query. A start under way ends in RUNNING after
// start_polls queries; the stop control is taken only while RUNNING (else 1061, as the SCM
// answers); a stop ends in STOPPED after stop_polls queries, never when it is negative.
class ScriptedScm : public testing_support::AdminDouble {
 public:
  DWORD state = SERVICE_RUNNING;
  int start_polls = 0, stop_polls = -1;
  int stops_taken = 0, stops_refused = 0;
  ULONGLONG now = 1000000;

  SC_HANDLE OpenSCManagerW(const wchar_t*, const wchar_t*, DWORD) override { return kManager; }
  SC_HANDLE OpenServiceW(SC_HANDLE, const wchar_t*, DWORD) override { return kService; }
  BOOL CloseServiceHandle(SC_HANDLE) override { return TRUE; }
  BOOL QueryServiceStatusEx(SC_HANDLE, SC_STATUS_TYPE, BYTE* buffer, DWORD, DWORD*) override {
    if (state == SERVICE_START_PENDING && start_polls-- <= 0) state = SERVICE_RUNNING;
    if (state == SERVICE_STOP_PENDING && stop_polls >= 0 && stop_polls-- == 0)
      state = SERVICE_STOPPED;
    auto* status = reinterpret_cast<SERVICE_STATUS_PROCESS*>(buffer);
    *status = {};
    status->dwCurrentState = state;
    status->dwProcessId = GetCurrentProcessId();  // a host that is alive: this test itself
    return TRUE;
  }
  BOOL ControlService(SC_HANDLE, DWORD, SERVICE_STATUS*) override {
    if (state != SERVICE_RUNNING) {
      ++stops_refused;
      SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
      return FALSE;
    }
    ++stops_taken;
    state = SERVICE_STOP_PENDING;
    return TRUE;
  }
  ULONGLONG GetTickCount64() override { return now; }
  void Sleep(DWORD milliseconds) override { now += milliseconds; }

 private:
  const SC_HANDLE kManager = reinterpret_cast<SC_HANDLE>(0x5C01);
  const SC_HANDLE kService = reinterpret_cast<SC_HANDLE>(0x5C02);
};

// The Parameters key of a service that exists only in the script; gone when the test ends.
class ScriptedParameters {
 public:
  ScriptedParameters() : name(testing_support::UniqueName(L"ctl-wait")) {
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, launch::ParametersKeyPath(name).c_str(), 0, nullptr, 0,
                    KEY_SET_VALUE, nullptr, &key_, nullptr);
  }
  ~ScriptedParameters() {
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"SYSTEM\\CurrentControlSet\\Services\\" + name).c_str());
  }
  void Number(const wchar_t* value, DWORD number) {
    RegSetValueExW(key_, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof number);
  }
  void Text(const wchar_t* value, const std::wstring& text) {
    RegSetValueExW(key_, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  std::wstring name;

 private:
  HKEY key_ = nullptr;
};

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
         p.Number(L"StopCtrlC", 1);
         p.Number(L"StopTimeout", 20000);
       },
       {}, 66},
      {"captured output adds the drain", L"restart",
       [](ScriptedParameters& p) {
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
    ScriptedParameters parameters;
    c.values(parameters);
    ScriptedScm scm;  // a stop that never ends
    platform::ScopedAdminApi scoped(scm);
    std::vector<std::wstring> arguments = {c.verb, parameters.name};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(RunTool(arguments), ERROR_SERVICE_REQUEST_TIMEOUT) << c.what;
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
    scm.stop_polls = 3;
    platform::ScopedAdminApi scoped(scm);
    EXPECT_EQ(RunTool({L"stop", parameters.name}), 0) << c.what << "\n" << Narrow(scm.Err());
    EXPECT_NE(scm.Out().find(parameters.name + L" is stopped."), std::wstring::npos)
        << c.what << "\n"
        << Narrow(scm.Out());
    EXPECT_EQ(scm.stops_taken, c.stops_taken) << c.what;
  }
}

}  // namespace
}  // namespace ctl
