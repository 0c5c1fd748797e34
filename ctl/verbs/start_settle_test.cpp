// start and restart after the service reports running: a program that ends at once fails the
// start with its exit code and its last output; a healthy one is watched a few seconds at most,
// within --wait. Through a scripted SCM and a clock that moves only when the tool sleeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ctl/tool.h"
#include "ctl/verbs/verbs.h"
#include "testing/scripted_scm.h"

namespace ctl {
namespace {

using testing_support::ScriptedParameters;
using testing_support::ScriptedScm;

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t unit : text) narrow += unit < 0x80 ? static_cast<char>(unit) : '?';
  return narrow;
}

bool Has(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}

// A host that has ended with this exit code; its process object lives as long as this does.
testing_support::Child EndedHost(DWORD code) {
  testing_support::Child host =
      testing_support::StartTestChild(L"--exit-after 0 --exit-code " + std::to_wstring(code));
  WaitForSingleObject(host.process.Get(), 30000);
  return host;
}

TEST(CtlStartSettle, AHealthyStartIsWatchedForTheSettleTimeWithinTheWait) {
  struct Case {
    const char* what;
    std::vector<std::wstring> options;
    int start_polls;
    ULONGLONG least, most;  // milliseconds on the scripted clock
  };
  const Case cases[] = {
      {"the settle time after running", {}, 3, 3000, 3600},
      {"cut short by --wait", {L"--wait", L"1"}, 3, 1000, 1100},
      {"no time left: no watch", {L"--wait", L"0"}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ScriptedParameters parameters;
    ScriptedScm scm;
    scm.state = SERVICE_STOPPED;
    scm.start_polls = c.start_polls;
    platform::ScopedAdminApi scoped(scm);
    std::vector<std::wstring> arguments = {L"start", parameters.name};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ULONGLONG began = scm.now;
    EXPECT_EQ(RunTool(arguments), 0) << c.what << "\n" << Narrow(scm.Err());
    EXPECT_TRUE(Has(scm.Out(), parameters.name + L" is running")) << c.what;
    EXPECT_GE(scm.now - began, c.least) << c.what;
    EXPECT_LE(scm.now - began, c.most) << c.what;
  }
}

TEST(CtlStartSettle, AProgramThatEndsAtOnceFailsTheStartWithItsExitCodeAndLastOutput) {
  const testing_support::Child host = EndedHost(1);
  const std::wstring log = testing_support::UniqueTempPath(L"settle-out");
  std::ofstream(std::filesystem::path(log), std::ios::binary) << "starting\r\nFATAL: must not run as an administrator\r\n";
  struct Case {
    const wchar_t* verb;
    DWORD start_year_high;  // the wall clock's high part at the start
    std::wstring header;
  };
  const Case cases[] = {
      {L"start", 0, L"Last lines of " + log + L":"},
      {L"restart", 0, L"Last lines of " + log + L":"},
      // A file last written before the start holds an earlier run's lines: said so.
      {L"start", 0x7FFFFFFF, L"Last lines of " + log + L" (written before this start):"},
  };
  for (const Case& c : cases) {
    ScriptedParameters parameters;
    parameters.Text(L"OutputFile", log);
    ScriptedScm scm;
    scm.state = SERVICE_STOPPED;
    scm.start_polls = 0;  // running at once, ended by the next look
    scm.host_id = host.id;
    scm.system_time.dwHighDateTime = c.start_year_high;
    platform::ScopedAdminApi scoped(scm);
    const wchar_t* verb = c.verb;
    EXPECT_EQ(RunTool({verb, parameters.name}), ERROR_PROCESS_ABORTED) << Narrow(verb);
    const std::wstring err = scm.Err();
    EXPECT_TRUE(Has(err, c.header + L"\r\n  starting\r\n"
                                    L"  FATAL: must not run as an administrator\r\n"))
        << Narrow(err);
    EXPECT_TRUE(Has(err, L"vexKeplowctl: " + parameters.name +
                             L": the program ended 0 s after it reported running with exit code "
                             L"1 (as a Windows code: "))
        << Narrow(err);
    EXPECT_TRUE(Has(err, L"and the host with it; its last output is above\r\n")) << Narrow(err);
    EXPECT_FALSE(Has(scm.Out(), L"is running")) << Narrow(verb);
  }
  DeleteFileW(log.c_str());
}

// The host expands OutputFile in the service's environment: this tool's TEMP is another
// account's folder, whose lines are not the program's. Only what every account has alike is
// expanded here.
TEST(CtlStartSettle, TheTailIsReadOnlyWhereTheServiceWritesIt) {
  const testing_support::Child host = EndedHost(1);
  const std::wstring file = testing_support::UniqueName(L"settle-var") + L".log";
  wchar_t temp[MAX_PATH] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"TEMP", temp, MAX_PATH), 0u);
  wchar_t root[MAX_PATH] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH), 0u);
  const std::wstring in_temp = std::wstring(temp) + L"\\" + file;
  const std::wstring in_root = std::wstring(root) + L"\\Temp\\" + file;
  for (const std::wstring& path : {in_temp, in_root})
    std::ofstream(std::filesystem::path(path), std::ios::binary) << "another run's line\r\n";
  struct Case {
    std::wstring stored;
    std::wstring said;
    bool lines_shown;
  };
  const Case cases[] = {
      {L"%TEMP%\\" + file,
       L"Output file %TEMP%\\" + file + L": not read: %TEMP% may hold another value for the "
       L"service's account, which this tool cannot resolve as the service would\r\n",
       false},
      {L"%SystemRoot%\\Temp\\" + file, L"Last lines of " + in_root + L" (written before this start):",
       true},
  };
  for (const Case& c : cases) {
    ScriptedParameters parameters;
    parameters.Text(L"OutputFile", c.stored);
    ScriptedScm scm;
    scm.state = SERVICE_STOPPED;
    scm.start_polls = 0;
    scm.host_id = host.id;
    scm.system_time.dwHighDateTime = 0x7FFFFFFF;
    platform::ScopedAdminApi scoped(scm);
    EXPECT_EQ(RunTool({L"start", parameters.name}), ERROR_PROCESS_ABORTED);
    const std::wstring err = scm.Err();
    EXPECT_TRUE(Has(err, c.said)) << Narrow(err);
    EXPECT_EQ(Has(err, L"another run's line"), c.lines_shown) << Narrow(err);
  }
  for (const std::wstring& path : {in_temp, in_root}) DeleteFileW(path.c_str());
}

TEST(CtlStartSettle, WithoutAccessToTheHostTheSCMsStoppedStateTellsTheEnd) {
  ScriptedParameters parameters;
  parameters.Text(L"OutputFile", L"C:\\no such folder\\out.log");
  ScriptedScm scm;
  scm.state = SERVICE_STOPPED;
  scm.end_polls = 4;  // Windows notices the host's end a moment later
  scm.open_process_error = ERROR_ACCESS_DENIED;
  platform::ScopedAdminApi scoped(scm);
  EXPECT_EQ(RunTool({L"start", parameters.name}), ERROR_PROCESS_ABORTED);
  const std::wstring err = scm.Err();
  EXPECT_TRUE(Has(err, L"Output file C:\\no such folder\\out.log: cannot be read: ")) << Narrow(err);
  EXPECT_TRUE(Has(err, L"after it reported running, with exit code 1067: ")) << Narrow(err);
  EXPECT_TRUE(Has(err, L"the host ended without reporting stopped, as it does when its program "
                       L"ends by itself (the program's exit code, when EventLog is on: "
                       L"vexKeplowctl events " + parameters.name + L")\r\n"))
      << Narrow(err);
}

}  // namespace
}  // namespace ctl
