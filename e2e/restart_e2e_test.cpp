// ProgramRestart and SuccessExitCodes under Wine's real SCM, with the test child as the
// program: the service stays running with the same host while the program's process changes,
// a stop during the wait ends it at once, the limit hands the end back to the SCM, and a
// success code stops the service cleanly.
#include <gtest/gtest.h>
#include <windows.h>

#include <dbghelp.h>

#include <algorithm>
#include <cstring>

#include <set>
#include <string>
#include <vector>

#include "e2e/child_service.h"
#include "e2e/ctl_run.h"
#include "e2e/test_service.h"
#include "launch/stop_budget.h"
#include "testing/child_script.h"
#include "testing/handle_count.h"

namespace {

using e2e::ChildService;
using testing_support::TestChildPath;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A program that leaves a mark per run and ends by itself as Options say.
struct MarkingService : ChildService {
  MarkingService(const std::wstring& stem, const std::wstring& options) : ChildService(stem) {
    service->SetApplication(L"\"" + TestChildPath() + L"\" --mark \"" + marks + L"\" " + options);
  }
  ~MarkingService() { DeleteFileW(marks.c_str()); }
  std::vector<std::wstring> Marks() const { return testing_support::ReadLines(marks); }
  // Waits until the program has run Count times; false after the limit.
  bool AwaitRuns(size_t count, DWORD milliseconds = 20000) const {
    for (DWORD waited = 0; waited < milliseconds; waited += 50) {
      if (Marks().size() >= count) return true;
      Sleep(50);
    }
    return false;
  }
  // A health check that fails every second, one failure enough: the program is recycled at
  // once, again and again.
  void RecycleEverySecond() {
    service->SetText(L"HealthCommand",
                     L"\"" + TestChildPath() + L"\" --exit-after 0 --exit-code 5");
    service->SetNumber(L"HealthIntervalSeconds", 1);
    service->SetNumber(L"HealthFailures", 1);
    service->SetNumber(L"ProgramRestart", 1);
    service->SetNumber(L"ProgramRestartDelay", 0);
  }
  std::wstring marks = testing_support::UniqueTempPath(L"runs");
};

TEST(RestartE2E, SuccessCodeStopsTheServiceCleanlyAndAnotherCodeEndsTheHostAsBefore) {
  struct Case {
    const wchar_t* list;
    DWORD type;
    const wchar_t* options;
    bool finished;
    DWORD host_code;
  } cases[] = {
      {L"0,3", REG_SZ, L"--exit-after 300 --exit-code 3", true, 0},
      {L"0x3", REG_EXPAND_SZ, L"--exit-after 0 --exit-code 3", true, 0},
      {L"0,3", REG_SZ, L"--exit-after 300 --exit-code 5", false, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.options));
    MarkingService s(L"finished", c.options);
    s.service->SetText(L"SuccessExitCodes", c.list, c.type);
    s.service->SetNumber(L"EventLog", 1);
    ASSERT_TRUE(s.service->Start()) << s.service->StartError();
    EXPECT_EQ(s.service->WaitForHostExit(), c.host_code);
    if (!c.finished) continue;  // no report: the SCM shows its last state, as without the value
    ASSERT_TRUE(s.service->WaitForState(SERVICE_STOPPED, 5000));
    const SERVICE_STATUS_PROCESS status = s.service->Query();
    EXPECT_EQ(status.dwWin32ExitCode, 0u);
    EXPECT_EQ(status.dwServiceSpecificExitCode, 0u);
    EXPECT_EQ(s.Marks().size(), 1u);
  }
}

TEST(RestartE2E, TheServiceStaysRunningInTheSameHostWhileTheProgramIsStartedAgain) {
  MarkingService s(L"restarts", L"--exit-after 300 --exit-code 4");
  s.service->SetNumber(L"ProgramRestart", 1);
  s.service->SetNumber(L"ProgramRestartDelay", 200);
  ASSERT_TRUE(s.service->Start()) << s.service->StartError();
  ASSERT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
  const DWORD host = s.service->HostId();
  for (size_t runs = 1; runs <= 3; ++runs) {
    ASSERT_TRUE(s.AwaitRuns(runs)) << "run " << runs;
    const SERVICE_STATUS_PROCESS status = s.service->Query();
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(status.dwProcessId, host);
    EXPECT_EQ(WaitForSingleObject(s.service->HostProcess(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
  const auto marks = s.Marks();
  EXPECT_EQ(std::set<std::wstring>(marks.begin(), marks.end()).size(), marks.size())
      << "each run is a process of its own";
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_TRUE(s.service->WaitForState(SERVICE_STOPPED));
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
}

TEST(RestartE2E, ARecycledProgramIsStartedAgainWhileTheServiceRuns) {
  MarkingService s(L"restartRecycle", L"--windows 1");
  s.RecycleEverySecond();
  ASSERT_TRUE(s.service->Start()) << s.service->StartError();
  ASSERT_TRUE(s.AwaitRuns(3)) << "recycled twice, started again each time";
  EXPECT_EQ(s.service->State(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(WaitForSingleObject(s.service->HostProcess(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
}

// Each program's job, output pipes and process handle go with it: the host holds as many
// handles while its eighth program runs as while its third did.
TEST(RestartE2E, EachRestartLeavesTheHostWithNoMoreHandles) {
  MarkingService s(L"restartHandles", L"--exit-after 400 --exit-code 4");
  const std::wstring output = testing_support::UniqueTempPath(L"restartOut");
  s.service->SetText(L"OutputFile", output);
  s.service->SetNumber(L"StopProcessTree", 1);
  s.service->SetNumber(L"ProgramRestart", 1);
  s.service->SetNumber(L"ProgramRestartDelay", 0);
  ASSERT_TRUE(s.service->Start()) << s.service->StartError();
  auto handles_in_run = [&](size_t run) {
    EXPECT_TRUE(s.AwaitRuns(run));
    Sleep(150);  // the program and all the host made for it are there
    return testing_support::CountProcessHandles(s.service->HostId());
  };
  const size_t third = handles_in_run(3);
  ASSERT_GT(third, 0u) << "the handle table could not be read";
  EXPECT_EQ(handles_in_run(8), third);
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  DeleteFileW(output.c_str());
}

TEST(RestartE2E, StatusShowsTheWaitAndAStopDuringItEndsTheServiceAtOnce) {
  MarkingService s(L"restartWait", L"--exit-after 0 --exit-code 4");
  s.service->SetNumber(L"ProgramRestart", 1);
  s.service->SetNumber(L"ProgramRestartDelay", 60000);
  ASSERT_TRUE(s.service->Start()) << s.service->StartError();
  ASSERT_TRUE(s.AwaitRuns(1));
  e2e::CtlRun status;
  for (int i = 0; i < 40; ++i) {
    status = e2e::Ctl({L"status", s.service->Name()});
    if (status.out.find(L"Next start") != std::wstring::npos) break;
    Sleep(250);
  }
  EXPECT_NE(status.out.find(L"1 since the service started"), std::wstring::npos)
      << Narrow(status.out);
  EXPECT_NE(status.out.find(L"with exit code 4"), std::wstring::npos) << Narrow(status.out);
  EXPECT_NE(status.out.find(L"Next start"), std::wstring::npos) << Narrow(status.out);
  const e2e::CtlRun json = e2e::Ctl({L"status", s.service->Name(), L"--json"});
  for (const wchar_t* member : {L"\"programRestart\"", L"\"restarts\": 1", L"\"exitCode\": 4",
                                L"\"nextStart\": \"20"})
    EXPECT_NE(json.out.find(member), std::wstring::npos) << Narrow(member) << "\n"
                                                         << Narrow(json.out);
  EXPECT_EQ(s.service->State(), static_cast<DWORD>(SERVICE_RUNNING));
  const ULONGLONG stop_sent = GetTickCount64();
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_TRUE(s.service->WaitForState(SERVICE_STOPPED));
  EXPECT_LT(GetTickCount64() - stop_sent, 5000u) << "the stop waited for the restart delay";
  EXPECT_EQ(s.service->WaitForHostExit(), 0u);
  EXPECT_EQ(s.Marks().size(), 1u);
}

TEST(RestartE2E, AtTheLimitTheHostEndsWithTheProgramsCodeAsWithoutRestarts) {
  MarkingService s(L"restartLimit", L"--exit-after 0 --exit-code 6");
  s.service->SetNumber(L"ProgramRestart", 1);
  s.service->SetNumber(L"ProgramRestartDelay", 0);
  s.service->SetNumber(L"ProgramRestartLimit", 2);
  ASSERT_TRUE(s.service->Start()) << s.service->StartError();
  EXPECT_EQ(s.service->WaitForHostExit(), 6u);
  EXPECT_EQ(s.Marks().size(), 3u) << "the first run and two restarts";
}

// --- DumpFolder: a dump of the program before the host ends it ---

// The dump files of a folder, oldest first by their names.
std::vector<std::wstring> DumpFiles(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found = {};
  HANDLE find = FindFirstFileW((folder + L"\\*.dmp").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.push_back(found.cFileName);
  while (FindNextFileW(find, &found));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

// The threads a minidump lists in its thread list stream; -1 when it is no minidump or has none.
int DumpedThreads(const std::string& dump) {
  if (dump.size() < sizeof(MINIDUMP_HEADER) || dump.compare(0, 4, "MDMP") != 0) return -1;
  MINIDUMP_HEADER header;
  memcpy(&header, dump.data(), sizeof header);
  for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
    const size_t at = header.StreamDirectoryRva + i * sizeof(MINIDUMP_DIRECTORY);
    if (at + sizeof(MINIDUMP_DIRECTORY) > dump.size()) return -1;
    MINIDUMP_DIRECTORY entry;
    memcpy(&entry, dump.data() + at, sizeof entry);
    if (entry.StreamType != ThreadListStream) continue;
    if (entry.Location.Rva + sizeof(ULONG32) > dump.size()) return -1;
    ULONG32 threads = 0;
    memcpy(&threads, dump.data() + entry.Location.Rva, sizeof threads);
    return static_cast<int>(threads);
  }
  return -1;
}

struct DumpFolder {
  DumpFolder() { CreateDirectoryW(path.c_str(), nullptr); }
  ~DumpFolder() {
    for (const auto& name : DumpFiles(path)) DeleteFileW((path + L"\\" + name).c_str());
    RemoveDirectoryW(path.c_str());
  }
  // Waits until the folder holds Count dumps; false after the limit.
  bool Await(size_t count, DWORD milliseconds = 20000) const {
    for (DWORD waited = 0; waited < milliseconds; waited += 50) {
      if (DumpFiles(path).size() >= count) return true;
      Sleep(50);
    }
    return false;
  }
  std::wstring path = testing_support::UniqueTempPath(L"dumps");
};

// Each recycle leaves a real minidump of the program that failed its health check, named after
// the program's process, listing its threads; only the newest DumpKeepFiles stay. (Wine's
// dbghelp.dll takes seconds per dump, hence the long waits.)
TEST(DumpE2E, EachRecycleLeavesADumpOfTheProgramAndTheNewestAreKept) {
  DumpFolder folder;
  MarkingService s(L"dumpRecycle", L"--windows 1");
  s.RecycleEverySecond();
  s.service->SetText(L"DumpFolder", folder.path);
  s.service->SetNumber(L"DumpKeepFiles", 1);
  s.service->SetNumber(L"EventLog", 1);
  ASSERT_TRUE(s.service->Start()) << s.service->StartError();
  ASSERT_TRUE(s.AwaitRuns(3, 120000)) << "recycled twice, dumped and started again each time";
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  // A stop that comes during a dump is taken once the dump is over, which Wine's dbghelp.dll
  // can make take up to the dump's allowance under load.
  EXPECT_EQ(s.service->WaitForHostExit(launch::kDumpAllowance + 15000), 0u);
  const auto dumps = DumpFiles(folder.path);
  ASSERT_EQ(dumps.size(), 1u) << "the newer of the two or more";
  const auto marks = s.Marks();
  ASSERT_GE(marks.size(), 3u);
  const std::wstring& name = dumps[0];
  SCOPED_TRACE(Narrow(name));
  EXPECT_EQ(name.rfind(L"testchild-", 0), 0u);
  // The process it names is a recycled run, not the first: the first one's dump went. The stop
  // may come before the newest run has its window; that run is then ended by force after its
  // own dump, which is the newest and the one kept.
  const size_t pid_at = name.find(L"-pid") + 4;
  const std::wstring pid = name.substr(pid_at, name.find(L'-', pid_at) - pid_at);
  const auto run = std::find(marks.begin(), marks.end(), L"ran pid=" + pid);
  EXPECT_NE(run, marks.end());
  EXPECT_NE(run, marks.begin());
  if (name.find(L"-stop.dmp") != std::wstring::npos)
    EXPECT_EQ(run, marks.end() - 1) << "a stop's dump is of the run the stop ended";
  else
    EXPECT_NE(name.find(L"-health.dmp"), std::wstring::npos);
  const auto bytes = testing_support::ReadFileBytes(folder.path + L"\\" + name);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->substr(0, 4), "MDMP");
  EXPECT_GE(DumpedThreads(*bytes), 1) << "the program's threads are listed";
}

// A program that ignores the stop's requests is dumped before the forced end, and the stop
// still ends within its budget.
TEST(DumpE2E, AStopsForcedEndIsPrecededByADump) {
  DumpFolder folder;
  MarkingService s(L"dumpStop", L"--windows 1 --on-close ignore --on-quit ignore");
  s.service->SetNumber(L"StopTimeout", 200);
  s.service->SetText(L"DumpFolder", folder.path);
  ASSERT_TRUE(s.service->Start()) << s.service->StartError();
  ASSERT_TRUE(s.AwaitRuns(1));
  ASSERT_TRUE(s.service->WaitForState(SERVICE_RUNNING));
  const ULONGLONG began = GetTickCount64();
  EXPECT_EQ(s.service->Control(SERVICE_CONTROL_STOP), 0u);
  EXPECT_TRUE(s.service->WaitForState(SERVICE_STOPPED, 60000));
  EXPECT_LT(GetTickCount64() - began, 2 * 200 + 30000 + 1000 + 5000u) << "within the budget";
  const auto dumps = DumpFiles(folder.path);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_NE(dumps[0].find(L"-stop.dmp"), std::wstring::npos) << Narrow(dumps[0]);
  const auto bytes = testing_support::ReadFileBytes(folder.path + L"\\" + dumps[0]);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->substr(0, 4), "MDMP");
}

}  // namespace
