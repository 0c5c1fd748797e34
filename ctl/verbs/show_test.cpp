// show's listing of the Parameters key: registry text read through the host's own reader, and a
// read that fails between the size query and the data query said so, not shown as data.
#include <gtest/gtest.h>

#include "ctl/checks/dry_run.h"
#include "ctl/tool.h"
#include "ctl/verbs/verbs.h"
#include "config/parameters_key.h"
#include "testing/admin_double.h"
#include "testing/child_script.h"
#include "testing/os_double.h"
#include "testing/scoped_parameters.h"

namespace ctl {
namespace {

// Drops the high byte of each unit, so text outside Latin-1 is garbled. That is enough here
// because the result goes into failure messages and is not compared.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The value grows between the size query and the data query.
class ValueGrows : public testing_support::OsDouble {
 public:
  // A query with null data passes through and gets the true type and size, so the caller goes on
  // to the second call, and that is the one that fails.
  LSTATUS RegQueryValueExW(HKEY key, const wchar_t* name, DWORD* type, BYTE* data,
                           DWORD* size) override {
    // The null test on the name comes before the comparison because building a wstring from a null
    // pointer is undefined, and a null name is how the registry API asks for a key's default
    // value.
    if (data != nullptr && name != nullptr && std::wstring(name) == L"Grows") return ERROR_MORE_DATA;
    return RealWinApi::RegQueryValueExW(key, name, type, data, size);
  }
};

TEST(CtlShow, ParametersTextIsReadByTheHostsReaderAndAFailedReadIsSaid) {
  const std::wstring name = testing_support::UniqueName(L"ctl-show");
  testing_support::AdminDouble quiet;
  platform::ScopedAdminApi scoped_admin(quiet);
  // The install comes first because it creates the Parameters key opened below; ASSERT stops the
  // test here, as nothing after it means anything without that key.
  ASSERT_EQ(RunTool({L"install", name, L"--start", L"demand", L"--", L"C:\\app.exe"}), 0)
      << Narrow(quiet.Err());
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, config::ParametersKeyPath(name).c_str(), 0,
                          KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  // "abc" and half a unit: seven bytes, no NUL. Whole units only: "abc".
  const char odd[] = {'a', 0, 'b', 0, 'c', 0, 'd'};
  // The size is given in bytes, so the registry stores all seven and keeps the length odd. Each
  // letter is a little-endian pair, 'a' then 0, and the final 'd' lacks its second byte.
  RegSetValueExW(key, L"Odd", 0, REG_SZ, reinterpret_cast<const BYTE*>(odd), sizeof odd);
  const wchar_t grows[] = L"first";
  // A well-formed value for contrast: sizeof counts the terminator, so six units make 12 bytes.
  // Any trouble in reading it comes from the double, not from the stored data.
  RegSetValueExW(key, L"Grows", 0, REG_SZ, reinterpret_cast<const BYTE*>(grows), sizeof grows);
  RegCloseKey(key);

  ValueGrows os;
  {
    // The failing reader is in place for show alone; install and remove run outside this block.
    // The double is declared before the block so that it outlives the scope that points to it.
    platform::ScopedWinApi scoped_os(os);
    EXPECT_EQ(RunTool({L"show", name}), 0) << Narrow(quiet.Err());
  }
  const std::wstring out = quiet.Out();
  // The line end is part of the match: a stray character made from the seventh byte would stand
  // between "abc" and \r\n and fail the test.
  EXPECT_NE(out.find(L"  Odd                REG_SZ        abc\r\n"), std::wstring::npos)
      << Narrow(out);
  // The type column is still filled although the data could not be read, and the reason stands
  // where the text would be.
  EXPECT_NE(out.find(L"  Grows              REG_SZ        (cannot be read: "), std::wstring::npos)
      << Narrow(out);
  // 234 is ERROR_MORE_DATA, the code the double returned. It is matched apart from the line's
  // beginning because the system's message between them depends on the machine's language.
  EXPECT_NE(out.find(L"(234))\r\n"), std::wstring::npos) << Narrow(out);
  EXPECT_EQ(RunTool({L"remove", name}), 0) << Narrow(quiet.Err());
}

TEST(CtlShow, CheckCommandsAreDryRunAsTheHostWillStartThem) {
  const std::wstring name = testing_support::UniqueName(L"ctl-dry-checks");
  testing_support::ScopedParameters parameters(name);
  const std::wstring child = testing_support::TestChildPath();
  parameters.SetText(L"Application", L"\"" + child + L"\"");
  // The quotes around 80 81 test the splitting: they must hold the two numbers together as one
  // argument and be gone from the result.
  parameters.SetText(L"HealthCommand", L"\"" + child + L"\" --port \"80 81\"");
  // The unique folder name makes sure that no such file exists on the machine running the test.
  const std::wstring missing = L"C:\\" + testing_support::UniqueName(L"gone") + L"\\gate.exe";
  parameters.SetText(L"StartGateCommand", L"\"" + missing + L"\" --wait");
  DryRun run = RunDry(name);
  // Application is not counted among the commands. ASSERT rather than EXPECT, since the lines
  // below index the vector.
  ASSERT_EQ(run.commands.size(), 2u);
  EXPECT_EQ(run.commands[0].value, L"HealthCommand");
  EXPECT_EQ(run.commands[0].program, child);
  EXPECT_TRUE(run.commands[0].program_exists);
  EXPECT_EQ(run.commands[0].argv, (std::vector<std::wstring>{L"--port", L"80 81"}));
  EXPECT_EQ(run.commands[1].value, L"StartGateCommand");
  EXPECT_FALSE(run.commands[1].program_exists);
  // Both commands are listed even though the gate's missing file ends the start, so the dry run
  // does not stop at the first obstacle.
  EXPECT_EQ(run.host_exit, static_cast<DWORD>(ERROR_SERVICE_DEPENDENCY_FAIL))
      << "a gate that cannot start";

  // A missing health command only warns: the start goes on, and each check fails.
  parameters.Remove(L"StartGateCommand");
  // Application is left as set above, so the health command's file is the one thing missing in
  // this run.
  parameters.SetText(L"HealthCommand", L"\"" + missing + L"\"");
  run = RunDry(name);
  EXPECT_EQ(run.host_exit, 0u);
  ASSERT_EQ(run.warnings.size(), 1u);
  EXPECT_NE(run.warnings[0].find(L"HealthCommand file"), std::wstring::npos)
      << Narrow(run.warnings[0]);

  // The stop command and the hooks are dry run alike; a missing file only warns, each in its
  // own words, and names the option that sets it.
  parameters.Remove(L"HealthCommand");
  parameters.SetText(L"StopCommand", L"\"" + missing + L"\" stop");
  parameters.SetText(L"PostStartCommand", L"\"" + child + L"\" --register");
  parameters.SetText(L"PostStopCommand", L"\"" + missing + L"\"");
  run = RunDry(name);
  EXPECT_EQ(run.host_exit, 0u);
  // The order is fixed: stop, post-start, post-stop. The middle one points to the real child,
  // which is why three commands give two warnings.
  ASSERT_EQ(run.commands.size(), 3u);
  EXPECT_EQ(run.commands[0].value, L"StopCommand");
  // argv leaves out the program itself, so a command of program and one word gives a single
  // element.
  EXPECT_EQ(run.commands[0].argv, std::vector<std::wstring>{L"stop"});
  EXPECT_TRUE(run.commands[1].program_exists);
  ASSERT_EQ(run.warnings.size(), 2u);
  EXPECT_NE(run.warnings[0].find(L"StopCommand file"), std::wstring::npos)
      << Narrow(run.warnings[0]);
  EXPECT_NE(run.warnings[1].find(L"PostStopCommand file"), std::wstring::npos)
      << Narrow(run.warnings[1]);
}

// The host starts every program without an application name, from its own current folder (the
// system folder): a relative path is never found in the working folder, whatever that is.
TEST(CtlShow, ARelativeProgramIsSaidToBeFoundWhereWindowsLooks) {
  const std::wstring name = testing_support::UniqueName(L"ctl-dry-relative");
  testing_support::ScopedParameters parameters(name);
  const std::wstring child = testing_support::TestChildPath();
  // A working folder that differs from the system folder, so that the two places a relative path
  // might be taken from are distinct.
  parameters.SetText(L"WorkingDirectory", L"C:\\windows");
  struct Case {
    const wchar_t* value;
    std::wstring stored;
    // The beginning of the explanation is enough, as it is searched for within the warning; the
    // last row uses this to give a shorter text.
    const wchar_t* said;
  };
  const Case cases[] = {
      {L"HealthCommand", L"check.exe --quick",
       L"Windows searches the host's folder, the host's current folder (the system folder, "
       L"where every service starts), the system folders, the Windows folder and the service's "
       L"PATH, in that order, not from the working folder"},
      {L"StartGateCommand", L"tools\\gate.exe",
       L"Windows takes it from the host's current folder (the system folder, where every service "
       L"starts), not from the working folder"},
      {L"HealthCommand", L"\\tools\\check.exe",
       L"Windows takes it from the root of the host's current drive (the system drive), not "
       L"from the working folder"},
      {L"StartGateCommand", L"D:gate.exe",
       L"Windows takes it from the host's current folder on that drive"},
      {L"Application", L"app.exe --port 80",
       L"Windows searches the host's folder, the host's current folder"},
  };
  for (const Case& c : cases) {
    // Set again on each pass because the Application row overwrites it on the next line. For the
    // other rows it keeps the program itself absolute, so the warning comes from the value under
    // test.
    parameters.SetText(L"Application", L"\"" + child + L"\"");
    parameters.SetText(c.value, c.stored);
    const DryRun run = RunDry(name);
    const std::wstring expected = L" is relative: " + std::wstring(c.said);
    bool said = false;
    for (const std::wstring& warning : run.warnings)
      said |= warning.find(expected) != std::wstring::npos;
    // The empty case is handled first because back() on an empty vector is undefined.
    EXPECT_TRUE(said) << Narrow(c.stored) << ": "
                      << Narrow(run.warnings.empty() ? L"no warning" : run.warnings.back());
    // Clears the row's value so that its warning cannot appear in a later row's run. The view
    // compares the characters; comparing the two pointers would compare addresses.
    if (std::wstring_view(c.value) != L"Application") parameters.Remove(c.value);
  }
}

// A value that tunes a check the service does not have ends the host's start with 13: the dry
// run foresees it as the host meets it.
TEST(CtlShow, TuningValuesWithoutTheirCommandAreForeseen) {
  const std::wstring name = testing_support::UniqueName(L"ctl-dry-tuning");
  const std::wstring child = testing_support::TestChildPath();
  const struct {
    std::vector<std::pair<const wchar_t*, DWORD>> numbers;
    const wchar_t* command;  // a HealthCommand, or none
    // The expected code depends on what else is set: HealthIntervalSeconds 30 alone gives
    // ERROR_INVALID_DATA, yet together with MemoryLimitMB 100 it gives 0, so a memory limit is
    // also a use for the interval.
    DWORD host_exit;
  } cases[] = {
      {{{L"HealthIntervalSeconds", 30}}, nullptr, ERROR_INVALID_DATA},
      {{{L"HealthFailures", 3}}, nullptr, ERROR_INVALID_DATA},
      {{{L"StartGateTimeoutSeconds", 30}}, nullptr, ERROR_INVALID_DATA},
      {{{L"HealthIntervalSeconds", 30}, {L"MemoryLimitMB", 100}}, nullptr, 0},
      {{{L"HealthFailures", 3}}, L"HealthCommand", 0},
      {{{L"HookTimeoutSeconds", 30}}, nullptr, ERROR_INVALID_DATA},
      {{{L"HookTimeoutSeconds", 30}}, L"PostStopCommand", 0},
      {{{L"DumpFullMemory", 1}}, nullptr, ERROR_INVALID_DATA},
      {{{L"DumpKeepFiles", 5}}, nullptr, ERROR_INVALID_DATA},
  };
  for (const auto& c : cases) {
    // Made inside the loop, so each row starts from its own set of values and a number from the
    // row before cannot decide the result.
    testing_support::ScopedParameters parameters(name);
    parameters.SetText(L"Application", L"\"" + child + L"\"");
    for (const auto& [value, number] : c.numbers) parameters.SetNumber(value, number);
    // The command points to the existing child, which keeps a missing file out of the result.
    if (c.command) parameters.SetText(c.command, L"\"" + child + L"\"");
    const DryRun run = RunDry(name);
    EXPECT_EQ(run.host_exit, c.host_exit) << Narrow(run.cause);
  }
}

// A machine of two processors in this process's processor group.
class TwoProcessors : public testing_support::OsDouble {
 public:
  BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* process_mask,
                              DWORD_PTR* system_mask) override {
    // The real call runs first, so a bad handle still fails with the system's own error. On
    // success both masks become binary 11, processors 0 and 1, whatever the test machine has.
    if (!RealWinApi::GetProcessAffinityMask(process, process_mask, system_mask)) return FALSE;
    *process_mask = *system_mask = 0x3;
    return TRUE;
  }
};

TEST(CtlShow, PriorityAndProcessorsAreDryRunAsTheHostReadsThem) {
  const std::wstring name = testing_support::UniqueName(L"ctl-dry-priority");
  testing_support::ScopedParameters parameters(name);
  parameters.SetText(L"Application", L"\"" + testing_support::TestChildPath() + L"\"");
  TwoProcessors os;
  platform::ScopedWinApi scoped_os(os);
  struct Case {
    const wchar_t* priority;
    const wchar_t* affinity;
    // Blank in the refused rows: a priority that is refused or not set shows as empty. The
    // processors are compared just for rows that start.
    std::wstring shown_priority, shown_processors;
    DWORD host_exit;
    const wchar_t* warning;  // part of the one warning, or nullptr for none
  };
  const Case cases[] = {
      {L"below-normal", L" 1, 0 ", L"below-normal", L"0-1", 0, nullptr},
      {L"realtime", nullptr, L"", L"", ERROR_INVALID_DATA, L"ProcessPriority is realtime"},
      {nullptr, L"0,2", L"", L"", ERROR_INVALID_DATA,
       L"ProcessAffinity names processor 2 is not on this machine (it has 0-1)"},
      {nullptr, L"1-0", L"", L"", ERROR_INVALID_DATA, L"ProcessAffinity has the reversed range"},
  };
  for (const Case& c : cases) {
    // Both values are cleared before each row because a nullptr in the table means the value is
    // absent, not left over from the row before.
    parameters.Remove(L"ProcessPriority");
    parameters.Remove(L"ProcessAffinity");
    if (c.priority) parameters.SetText(L"ProcessPriority", c.priority);
    if (c.affinity) parameters.SetText(L"ProcessAffinity", c.affinity);
    const DryRun run = RunDry(name);
    EXPECT_EQ(run.priority, c.shown_priority);
    EXPECT_EQ(run.host_exit, c.host_exit);
    if (c.host_exit == 0) {
      // The first row stores " 1, 0 " and expects "0-1": blanks are ignored, the numbers are put
      // in order, and neighbours are joined into a range.
      EXPECT_EQ(run.processors, c.shown_processors);
      EXPECT_TRUE(run.warnings.empty());
    } else {
      // Exactly one warning, so a bad value is reported once and without side complaints; ASSERT
      // guards the index on the next line.
      ASSERT_EQ(run.warnings.size(), 1u);
      EXPECT_NE(run.warnings[0].find(c.warning), std::wstring::npos) << Narrow(run.warnings[0]);
    }
  }
}

}  // namespace
}  // namespace ctl
