// The self-test's own parts, without a service: the checks' lines and document, their time
// limits and interruption, the program's report, the output check's counting, the scratch
// folder's removal, and the refusal at a prompt that is not elevated.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ctl/checks/run_access.h"
#include "ctl/cli/command.h"
#include "ctl/cli/failure.h"
#include "ctl/selftest/check_runner.h"
#include "ctl/selftest/dump_file.h"
#include "ctl/selftest/interruption.h"
#include "ctl/selftest/leftovers.h"
#include "ctl/selftest/output_lines.h"
#include "ctl/selftest/program.h"
#include "ctl/selftest/scratch.h"
#include "ctl/service/service_sid.h"
#include "ctl/tool.h"
#include "ctl/verbs/verbs.h"
#include "testing/admin_double.h"
#include "testing/child_script.h"
#include "testing/json_reader.h"

namespace ctl::selftest {
namespace {

using testing_support::AdminDouble;

// The verb takes flags and a host path but no positional name, and it refuses options of other
// verbs. The last case checks the reverse: --keep is refused by install.
TEST(SelftestCommand, TakesJsonKeepAndHostButNoServiceName) {
  const Command c = ParseCommand({L"selftest", L"--json", L"--keep", L"--host", L"D:\\vexKeplow.exe"});
  EXPECT_EQ(c.verb, Verb::Selftest);
  EXPECT_TRUE(c.json);
  EXPECT_TRUE(c.keep);
  EXPECT_EQ(c.host.value_or(L""), L"D:\\vexKeplow.exe");
  EXPECT_THROW(ParseCommand({L"selftest", L"MyApp"}), UsageError);
  EXPECT_THROW(ParseCommand({L"selftest", L"--host"}), UsageError);
  EXPECT_THROW(ParseCommand({L"selftest", L"--working-directory", L"C:\\x"}), UsageError);
  EXPECT_THROW(ParseCommand({L"install", L"MyApp", L"--keep", L"--", L"a.exe"}), UsageError);
}

// The first letter of the stream's name decides: "err" gives a line of the error stream, "out" one
// of the output stream.
std::string Line(const char* stream, int number) {
  return NumberedLine(stream[0] == 'e', static_cast<DWORD>(number));
}

TEST(SelftestOutputLines, FindsEachLostRepeatedOrBrokenLine) {
  std::string all, first_half, second_half;
  for (int i = 0; i < 8; ++i) (i < 4 ? first_half : second_half) += Line(i % 4 == 3 ? "err" : "out", i);
  all = first_half + second_half;
  const struct {
    const char* what;
    std::vector<std::string> files;
    std::vector<DWORD> missing, repeated;
    size_t broken;
  } cases[] = {
      {"all in one file", {all}, {}, {}, 0},
      {"all across two files, in any order", {second_half, first_half}, {}, {}, 0},
      {"a rotation lost the second file", {first_half}, {4, 5, 6, 7}, {}, 0},
      {"a rotation copied lines twice", {all, second_half}, {}, {4, 5, 6, 7}, 0},
      {"a line cut in two at a rotation",
       {first_half + "selftest out 00004 ......", "...........\r\n" + Line("out", 5) +
                                                   Line("out", 6) + Line("err", 7)},
       {4}, {}, 2},
      {"a number beyond those written", {all + Line("out", 8)}, {}, {}, 1},
  };
  for (const auto& c : cases) {
    // The second argument is how many lines were written, so the numbers expected are 0 to 7.
    // Without it, a loss at the end, as in the third case, could not be noticed.
    const LineCount count = CountLines(c.files, 8);
    EXPECT_EQ(count.missing, c.missing) << c.what;
    EXPECT_EQ(count.repeated, c.repeated) << c.what;
    EXPECT_EQ(count.broken, c.broken) << c.what;
    // An empty description stands for a clean count, so it must be empty exactly when nothing is
    // missing, repeated or broken.
    EXPECT_EQ(DescribeLineCount(count).empty(), c.missing.empty() && c.repeated.empty() && !c.broken)
        << c.what;
  }
  // A long list is shortened: of nine missing numbers the first five are named and the other four
  // are given as a count.
  LineCount many;
  for (DWORD i = 0; i < 9; ++i) many.missing.push_back(i);
  EXPECT_EQ(DescribeLineCount(many), L"missing lines 0, 1, 2, 3, 4 and 4 more");
}

TEST(SelftestProgramReport, ReadsBackWhatTheProgramWroteAndRefusesAHalfReport) {
  ProgramReport report;
  report.process_id = 4242;
  report.image = L"C:\\Program Files\\vexKeplow\\vexKeplowctl.exe";
  report.folder = L"C:\\ProgramData\\vexKeplow-selftest-1\\work";
  report.account = L"NT SERVICE\\vexKeplow-selftest-1";
  // The values are chosen to upset a careless format: an equals sign inside an argument, an empty
  // argument that must not vanish, quotation marks, and letters outside ASCII.
  report.arguments = {L"__selftest-program", L"a=b", L"", L"say \"hi\"", L"K\u00f6ln \u6771\u4eac"};
  report.extra = {L"", L"a=b"};
  // The first value holds an equals sign, a comma and quotes, so the name must end at the right
  // place. The second variable is set but empty and has to come back as such.
  report.environment = {{L"VEXKEPLOW_SELFTEST_TEXT", L"x=y, \"z\""}, {L"VEXKEPLOW_SELFTEST_E", L""}};
  report.child = 77;
  const std::string text = FormatReport(report);
  const auto back = ParseReport(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->process_id, report.process_id);
  EXPECT_EQ(back->image, report.image);
  EXPECT_EQ(back->folder, report.folder);
  EXPECT_EQ(back->account, report.account);
  EXPECT_EQ(back->arguments, report.arguments);
  EXPECT_EQ(back->extra, report.extra);
  EXPECT_EQ(back->environment, report.environment);
  EXPECT_EQ(back->child, report.child);
  // A report read while it is still being written is no report.
  EXPECT_FALSE(ParseReport(text.substr(0, text.size() - 4)).has_value());
  EXPECT_FALSE(ParseReport("").has_value());
}

TEST(SelftestProgramReport, ProgramArgumentsKeepTheArgumentsUnderTestAfterTheMode) {
  ProgramMode mode;
  mode.lines = 20;
  mode.window = true;
  mode.exit_code = 3;
  mode.after_ms = 500;
  // The words before "--" are the mode, those after it belong to the test. The arguments under
  // test repeat "window" and "--" on purpose: they must stay behind the first separator,
  // unchanged, and not be taken for mode words.
  const std::vector<std::wstring> expected{kProgramVerb, L"C:\\f", L"t", L"lines=20", L"window",
                                           L"exit=3", L"after=500", L"--", L"window", L"--"};
  EXPECT_EQ(ProgramArguments(L"C:\\f", L"t", mode, {L"window", L"--"}), expected);
}

// The runner under a clock the test moves.
class ClockDouble : public AdminDouble {
 public:
  // Any start well above zero will do, since the tests look at differences. Those that measure a
  // wait subtract this value.
  ULONGLONG now = 1000000;
  ULONGLONG GetTickCount64() override { return now; }
  // Sleeping moves the clock and returns at once, so a wait of a minute costs no real time and the
  // milliseconds reported are exact.
  void Sleep(DWORD milliseconds) override { now += milliseconds; }
};

// The dump check looks for the one file the host names after the program's process and its
// failed health check: a dump of another process, for another reason, or of another program
// does not pass for it.
TEST(SelftestDump, OnlyTheProgramsHealthDumpOfItsOwnProcessIsTaken) {
  // Process ids 42421, 424 and 14242 share digits with 4242, so comparing a prefix or a part of
  // the number would take a wrong dump. The last two rows refuse a file still under its temporary
  // name and a time stamp without its time of day.
  const struct {
    const wchar_t* name;
    bool taken;
  } cases[] = {
      {L"vexKeplowctl-2026-12-18T021500-pid4242-health.dmp", true},
      {L"VEXKEPLOWCTL-2026-12-18T021500-PID4242-HEALTH.DMP", true},  // the file system's case
      {L"vexKeplowctl-2026-12-18T021500-pid42421-health.dmp", false},
      {L"vexKeplowctl-2026-12-18T021500-pid424-health.dmp", false},
      {L"vexKeplowctl-2026-12-18T021500-pid14242-health.dmp", false},
      {L"vexKeplowctl-2026-12-18T021500-pid4242-memory.dmp", false},
      {L"vexKeplowctl-2026-12-18T021500-pid4242-stop.dmp", false},
      {L"vexKeplowctl2-2026-12-18T021500-pid4242-health.dmp", false},
      {L"vexKeplowctl-2026-12-18T021500-pid4242-health.dmp.tmp", false},
      {L"vexKeplowctl-2026-12-18-pid4242-health.dmp", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsHealthDumpOf(c.name, L"vexKeplowctl", 4242), c.taken)
        << testing::PrintToString(std::wstring(c.name));
}

TEST(SelftestRunner, EachCheckEndsInOneLineAndItsFailureNamesTheStep) {
  ClockDouble admin;
  platform::ScopedAdminApi scoped(admin);
  // With a console as output the double collects the text as wide characters in console_text,
  // which the expectations below read.
  admin.output_is_console = true;
  CheckRunner runner(false);
  // The check moves the clock itself, so its line must show exactly 12 ms.
  runner.Run("passes", 1000, [&](const Limit&) {
    admin.now += 12;
    return Pass(L"fine");
  });
  // The body has no return statement, so the result type is written out; otherwise the lambda
  // would return void. The failure leaves the check by FailWith, and the runner must turn it into
  // a FAIL line and go on with the next check.
  runner.Run("throws", 1000, [&](const Limit&) -> CheckResult {
    FailWith(ERROR_ACCESS_DENIED, L"cannot open the key");
  });
  // A check that reports success after its limit still fails: 1500 ms against 1000. Its own detail
  // is kept in brackets, so the reader sees that it did find what it looked for.
  runner.Run("slow", 1000, [&](const Limit&) {
    admin.now += 1500;
    return Pass(L"found it");
  });
  // The condition never holds, so WaitFor has to give up by the clock. The line expected below
  // shows that it stops at the limit of 1000 ms and not a step later.
  runner.Run("waits in vain", 1000, [&](const Limit& limit) {
    return limit.WaitFor([] { return false; }) ? Pass() : Fail("never came");
  });
  runner.Skip("cannot run here", "this system lacks it");
  const std::wstring out = admin.console_text;
  EXPECT_NE(out.find(L"PASS  passes (12 ms): fine\n"), std::wstring::npos) << out;
  EXPECT_NE(out.find(L"FAIL  throws (0 ms): cannot open the key: "), std::wstring::npos) << out;
  // The text of a system error ends with its number, here 5 for ERROR_ACCESS_DENIED.
  EXPECT_NE(out.find(L"(5)\n"), std::wstring::npos) << out;
  EXPECT_NE(out.find(L"FAIL  slow (1500 ms): ran past its time limit of 1000 ms (found it)\n"),
            std::wstring::npos) << out;
  EXPECT_NE(out.find(L"FAIL  waits in vain (1000 ms): never came\n"), std::wstring::npos) << out;
  EXPECT_NE(out.find(L"SKIP  cannot run here: this system lacks it\n"), std::wstring::npos) << out;
  EXPECT_TRUE(runner.AnyFailed());
  runner.Finish();
  // One check passed; the thrown error, the slow check and the vain wait make three failures. The
  // skipped check counts by itself.
  EXPECT_NE(admin.console_text.find(L"1 passed, 3 failed, 1 skipped.\n"), std::wstring::npos);
}

TEST(SelftestRunner, JsonHoldsTheChecksAndTheirCountsAlone) {
  ClockDouble admin;
  platform::ScopedAdminApi scoped(admin);
  // True selects the JSON document in place of the lines.
  CheckRunner runner(true);
  runner.Run("one", 1000, [&](const Limit&) {
    admin.now += 7;
    return Pass();
  });
  // The quotation marks must be escaped in the document, or it could not be read back with the
  // same text.
  runner.Skip("two", "\"quoted\" reason");
  // A skipped check is not a failure.
  EXPECT_FALSE(runner.AnyFailed());
  // Members given to Finish stand beside the checks and their counts at the top level of the
  // document.
  runner.Finish({{L"kept", json::Value::MakeArray()}});
  // The whole output is parsed as one document, not searched for parts of it.
  const auto document = testing_support::ParseJson(admin.out_bytes);
  ASSERT_EQ(document[L"checks"].items.size(), 2u);
  EXPECT_EQ(document[L"checks"][0][L"name"].text, L"one");
  EXPECT_EQ(document[L"checks"][0][L"result"].text, L"pass");
  EXPECT_EQ(document[L"checks"][0][L"detail"].text, L"");
  EXPECT_EQ(document[L"checks"][0][L"milliseconds"].Number(), 7);
  EXPECT_EQ(document[L"checks"][1][L"result"].text, L"skip");
  EXPECT_EQ(document[L"checks"][1][L"detail"].text, L"\"quoted\" reason");
  EXPECT_EQ(document[L"passed"].Number(), 1);
  EXPECT_EQ(document[L"failed"].Number(), 0);
  EXPECT_EQ(document[L"skipped"].Number(), 1);
  EXPECT_TRUE(document.Has(L"kept"));
}

TEST(SelftestInterruption, CtrlCEndsTheCheckUnderWayButNotTheRemoval) {
  ClockDouble admin;
  platform::ScopedAdminApi scoped(admin);
  // The guard is in place before the first check runs, since the event below is delivered in the
  // middle of one.
  InterruptionGuard guard;
  CheckRunner runner(false);
  bool removal_ran = false;
  // Run has to do two things here: write the FAIL line, which is looked for further down, and then
  // throw Interrupted so that no later check starts.
  EXPECT_THROW(runner.Run("long wait", 60000, [&](const Limit& limit) {
    // The system calls the handler on a thread of its own; Ctrl+C returns at once.
    EXPECT_TRUE(HandleConsoleEvent(CTRL_C_EVENT));
    // The condition never holds and the limit is 60000 ms, so the interruption alone can end this
    // wait early. The clock check below tells the two ways of ending apart.
    limit.WaitFor([] { return false; });
    return Pass();
  }), Interrupted);
  EXPECT_TRUE(WasInterrupted());
  EXPECT_LT(admin.now - 1000000, 1000u) << "the wait went on after Ctrl+C";
  // The interruption is still on record at this point. The false given as last argument exempts
  // this check from it; with the default the removal would be cut short as well and leave things
  // behind.
  runner.Run("removal", 1000, [&](const Limit&) {
    removal_ran = true;
    return Pass();
  }, false);
  EXPECT_TRUE(removal_ran);
  EXPECT_NE(admin.Out().find(L"FAIL  long wait"), std::wstring::npos);
  EXPECT_NE(admin.Out().find(L"interrupted"), std::wstring::npos);
  // Returning FALSE from a console handler passes the event on to the next one, so an event that
  // is not understood must not be claimed.
  EXPECT_FALSE(HandleConsoleEvent(0x7F)) << "an unknown event is the next handler's";
}

TEST(SelftestScratch, FolderTreeIsDeletedWholeAndFoldersAreNamedUniquely) {
  const std::wstring root = testing_support::UniqueTempPath(L"selftest-tree");
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\a").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\a\\b").c_str(), nullptr));
  // One file lies at each depth, so a deletion that does not go down into subfolders, or removes a
  // folder before its contents, fails.
  for (const auto* file : {L"\\x.log", L"\\a\\y.log", L"\\a\\b\\z.log.1"}) {
    const HANDLE handle = CreateFileW((root + file).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
  }
  EXPECT_EQ(DeleteFolderTree(root), 0u);
  // DeleteFolderTree empties the folder but leaves the folder itself. RemoveDirectoryW succeeds on
  // an empty folder alone, which makes it the proof that nothing remained.
  EXPECT_TRUE(RemoveDirectoryW(root.c_str())) << "the folder still has something in it";
  EXPECT_EQ(DeleteFolderTree(root), 0u) << "a folder already gone is no error";

  const Scratch first = NewScratch();
  // The two names are made 20 ms apart; names made closer together are not covered here.
  Sleep(20);
  const Scratch second = NewScratch();
  // Searching backwards from position 0 can match at the very start or not at all, so this asks
  // whether the name begins with the prefix.
  EXPECT_EQ(first.service.rfind(kServicePrefix, 0), 0u);
  EXPECT_NE(first.service, second.service);
  EXPECT_EQ(first.account, L"NT SERVICE\\" + first.service);
  EXPECT_EQ(first.folder.substr(first.folder.size() - first.service.size()), first.service);
}

TEST(SelftestScratch, OnlyNamesOfTheSelftestsOwnFormAreRecognised) {
  // A recognised name is the prefix, a decimal process id, a hyphen and exactly eight hexadecimal
  // digits, in either case of letters. 99999999999 is refused because it does not fit a DWORD,
  // whose largest value is 4294967295.
  const struct {
    const wchar_t* name;
    bool recognised;
    DWORD process_id;
  } cases[] = {
      {L"vexKeplow-selftest-4242-0badf00d", true, 4242},
      {L"VEXKEPLOW-SELFTEST-7-ABCDEF01", true, 7},
      {L"vexKeplow-selftest-4242-0badf00", false, 0},    // 7 digits
      {L"vexKeplow-selftest-4242-0badf00dd", false, 0},  // 9 digits
      {L"vexKeplow-selftest--0badf00d", false, 0},
      {L"vexKeplow-selftest-42x-0badf00d", false, 0},
      {L"vexKeplow-selftest-99999999999-0badf00d", false, 0},
      {L"vexKeplow-selftest-4242-0badf00g", false, 0},
      {L"vexKeplow-selftest-4242", false, 0},
      {L"MyApp-selftest-4242-0badf00d", false, 0},
  };
  for (const auto& c : cases) {
    DWORD process_id = 0;
    const auto scratch = ScratchOf(c.name, process_id);
    EXPECT_EQ(scratch.has_value(), c.recognised) << testing::PrintToString(std::wstring(c.name));
    // For a refused name there is no scratch to look at, and the process id is not compared.
    if (!scratch) continue;
    EXPECT_EQ(process_id, c.process_id);
    EXPECT_EQ(scratch->account, std::wstring(L"NT SERVICE\\") + c.name);
    EXPECT_EQ(scratch->folder.substr(scratch->folder.size() - std::wcslen(c.name)), c.name);
  }
  // NewScratch and ScratchOf must agree on the form. If one changes without the other, leftovers
  // of later runs would no longer be recognised.
  const Scratch fresh = NewScratch();
  DWORD process_id = 0;
  EXPECT_TRUE(ScratchOf(fresh.service, process_id).has_value()) << "its own names are not known";
  EXPECT_EQ(process_id, GetCurrentProcessId());
}

// The host's security as the virtual account's token meets it: files unpacked into Downloads
// or onto the Desktop admit only SYSTEM, Administrators and their owner.
TEST(SelftestHostAccess, TheVirtualAccountMustBeAbleToReadAndRunTheHost) {
  const std::wstring service = L"vexKeplow-selftest-1-00000001";
  const std::wstring sid = ServiceSid(service);
  const std::wstring host = L"C:\\Users\\ann\\Downloads\\vexKeplow\\vexKeplow.exe";
  const std::wstring ann = L"S-1-5-21-1-2-3-1001";
  // 0x1200a9 is the mask for read and execute together. Entries are weighed in order: where
  // execute is denied to SERVICE first, the later grant to Users still gives reading, so only
  // FILE_EXECUTE is missing. A grant to the interactive users or to another service's SID gives
  // this account nothing.
  const struct {
    const char* what;
    std::wstring sddl;
    std::vector<std::wstring> missing;
  } cases[] = {
      {"Downloads: SYSTEM, Administrators, the owner",
       L"O:" + ann + L"D:(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;FA;;;" + ann + L")",
       {L"FILE_READ_DATA", L"FILE_EXECUTE"}},
      {"Program Files: Users read and run", L"O:BAD:(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)",
       {}},
      {"the service's own SID", L"O:BAD:(A;;FA;;;BA)(A;;0x1200a9;;;" + sid + L")", {}},
      {"Authenticated Users", L"O:BAD:(A;;FA;;;BA)(A;;GRGX;;;AU)", {}},
      {"read but not run", L"O:BAD:(A;;FA;;;BA)(A;;FR;;;BU)", {L"FILE_EXECUTE"}},
      {"run denied to SERVICE before Users may",
       L"O:BAD:(D;;FX;;;SU)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", {L"FILE_EXECUTE"}},
      {"another service's SID",
       L"O:BAD:(A;;FA;;;BA)(A;;0x1200a9;;;" + ServiceSid(L"Other") + L")",
       {L"FILE_READ_DATA", L"FILE_EXECUTE"}},
      {"Interactive users only (not in a service's token)", L"O:BAD:(A;;FA;;;BA)(A;;0x1200a9;;;IU)",
       {L"FILE_READ_DATA", L"FILE_EXECUTE"}},
  };
  for (const auto& c : cases) {
    AdminDouble admin;
    admin.file_security[host] = c.sddl;
    platform::ScopedAdminApi scoped(admin);
    const RunAccess access = VirtualAccountMayRun(host, service);
    // Missing rights are an answer, not an error; the error field must stay 0 even where access is
    // refused.
    EXPECT_EQ(access.error, 0u) << c.what;
    EXPECT_EQ(access.missing, c.missing) << c.what;
    EXPECT_EQ(access.Allowed(), c.missing.empty()) << c.what;
  }
}

// The SCM of a service whose stop never completes (its host keeps the stop pending), with the
// rights of each handle checked as Windows checks them, under a clock that moves when the tool
// sleeps.
class StuckService : public AdminDouble {
 public:
  ULONGLONG now = 1000000;
  int stops = 0, deletes = 0;
  ULONGLONG GetTickCount64() override { return now; }
  void Sleep(DWORD milliseconds) override { now += milliseconds; }
  SC_HANDLE OpenSCManagerW(const wchar_t*, const wchar_t*, DWORD) override { return kManager; }
  SC_HANDLE OpenServiceW(SC_HANDLE, const wchar_t*, DWORD access) override {
    // The rights asked for are kept for the checks in Has. There is one set for the whole double,
    // so the latest open decides.
    access_ = access;
    return kService;
  }
  BOOL CloseServiceHandle(SC_HANDLE) override { return TRUE; }
  BOOL ControlService(SC_HANDLE, DWORD control, SERVICE_STATUS* status) override {
    // A stop is counted only when it came through a handle opened with SERVICE_STOP, so a caller
    // that asks for too few rights is noticed.
    if (!Has(SERVICE_STOP) || control != SERVICE_CONTROL_STOP) return FALSE;
    ++stops;
    *status = {};
    status->dwCurrentState = SERVICE_STOP_PENDING;
    return TRUE;
  }
  BOOL QueryServiceStatusEx(SC_HANDLE, SC_STATUS_TYPE, BYTE* buffer, DWORD size,
                            DWORD*) override {
    if (!Has(SERVICE_QUERY_STATUS) || size < sizeof(SERVICE_STATUS_PROCESS)) return FALSE;
    auto* status = reinterpret_cast<SERVICE_STATUS_PROCESS*>(buffer);
    *status = {};
    // The state never becomes stopped. A caller that waits for the end therefore waits until its
    // own time limit, which the moved clock makes visible.
    status->dwCurrentState = SERVICE_STOP_PENDING;
    return TRUE;
  }
  BOOL DeleteService(SC_HANDLE) override {
    if (!Has(DELETE)) return FALSE;
    ++deletes;  // marked: it goes when the host ends
    return TRUE;
  }

 private:
  // Every bit asked for must have been granted. The error is set as Windows would set it, so that
  // callers can report it.
  bool Has(DWORD right) {
    if ((access_ & right) == right) return true;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  DWORD access_ = 0;
  const SC_HANDLE kManager = reinterpret_cast<SC_HANDLE>(0x5C11);
  const SC_HANDLE kService = reinterpret_cast<SC_HANDLE>(0x5C12);
};

// A scratch folder whose program still holds its output open (no delete sharing), as it does
// while its host stops.
struct HeldScratch {
  HeldScratch() {
    scratch.service = L"vexKeplow-selftest-1-0000abcd";
    scratch.folder = testing_support::UniqueTempPath(L"selftest-held");
    scratch.account = L"NT SERVICE\\" + scratch.service;
    CreateDirectoryW(scratch.folder.c_str(), nullptr);
    CreateDirectoryW((scratch.folder + L"\\output").c_str(), nullptr);
    CreateDirectoryW((scratch.folder + L"\\work").c_str(), nullptr);
    // Sharing for reading but not for deletion makes any attempt to delete the file fail while
    // this handle is open, and with it the removal of the folders above it.
    held = CreateFileW((scratch.folder + L"\\output\\selftest.log").c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    // This file is closed again at once, so it and its folder can be deleted straight away, in
    // contrast to the held one.
    const HANDLE other = CreateFileW((scratch.folder + L"\\work\\report.txt").c_str(),
                                     GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(other);
  }
  // The handle has to be closed first; while it is open the file, and so the folder, could not be
  // deleted and the test would leave them behind.
  ~HeldScratch() {
    CloseHandle(held);
    DeleteFolderTree(scratch.folder);
    RemoveDirectoryW(scratch.folder.c_str());
  }
  Scratch scratch;
  HANDLE held = INVALID_HANDLE_VALUE;
};

TEST(SelftestClose, AClosingConsoleRemovesWithoutWaitingAndLeavesTheFolderToTheRestart) {
  HeldScratch held;
  ASSERT_NE(held.held, INVALID_HANDLE_VALUE);
  StuckService admin;
  platform::ScopedAdminApi scoped(admin);
  const ULONGLONG began = admin.now;
  const std::vector<std::wstring> problems = AbandonScratch(held.scratch);
  // The double's clock moves by its own Sleep alone, so this measures the waiting asked for, not
  // the time the test took.
  EXPECT_LT(admin.now - began, 1000u) << "the removal of a closing console waited";
  EXPECT_EQ(admin.stops, 1);
  EXPECT_EQ(admin.deletes, 1);
  // The held file is the one thing that could not be removed now, and it is reported once, not for
  // every folder above it.
  ASSERT_EQ(problems.size(), 1u) << testing::PrintToString(problems);
  EXPECT_NE(problems[0].find(L"deleted at the next restart"), std::wstring::npos);
  // Deletions at restart run in the order they were registered, and a folder must be empty by its
  // turn. Here that means selftest.log, then output, then the scratch folder.
  EXPECT_EQ(admin.RestartLeaves(held.scratch.folder), std::vector<std::wstring>{})
      << "a folder registered before its files stays after the restart";
  EXPECT_EQ(GetFileAttributesW((held.scratch.folder + L"\\work").c_str()), INVALID_FILE_ATTRIBUTES)
      << "what could be deleted at once was left to the restart";
}

TEST(SelftestClose, WithoutAdministratorsRightsTheRestartIsRefusedAndSaidSo) {
  HeldScratch held;
  StuckService admin;
  // Registering a deletion for the restart needs administrator's rights. Without them the held
  // folder can be removed neither now nor later, and the message must say so with error 5.
  admin.token_elevated = false;
  platform::ScopedAdminApi scoped(admin);
  const std::vector<std::wstring> problems = AbandonScratch(held.scratch);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find(L"nor have it deleted at the next restart"), std::wstring::npos)
      << testing::PrintToString(problems[0]);
  EXPECT_NE(problems[0].find(L"(5)"), std::wstring::npos);
}

TEST(SelftestClose, TheHandlerRunsTheRemovalItselfWhenTheSelftestsOwnDoesNotEndInTime) {
  StuckService admin;
  platform::ScopedAdminApi scoped(admin);
  InterruptionGuard guard;
  HeldScratch held;
  int removals = 0;
  // The removal is handed over in advance, because the handler runs on another thread and cannot
  // reach the test's variables otherwise. It captures by reference, so held and removals must
  // outlive its last call.
  SetCloseRemoval([&] {
    ++removals;
    AbandonScratch(held.scratch);
  });
  // The system calls the handler on a thread of its own; the self-test is busy meanwhile.
  struct Event {
    // CreateThread needs a plain function, which a static member provides. The handler's answer
    // becomes the thread's exit code.
    static DWORD WINAPI Close(void*) { return HandleConsoleEvent(CTRL_CLOSE_EVENT); }
  };
  const HANDLE thread = CreateThread(nullptr, 0, Event::Close, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // This wait runs in real time. The handler first gives the self-test's own removal its grace
  // period, which never starts here, and then needs a little time for the removal itself.
  EXPECT_EQ(WaitForSingleObject(thread, kCloseGraceMilliseconds + 3000), WAIT_OBJECT_0)
      << "the handler did not return before Windows ends the process";
  CloseHandle(thread);
  EXPECT_EQ(removals, 1);
  EXPECT_TRUE(RemovalDone());
  EXPECT_TRUE(ConsoleClosing());
  EXPECT_EQ(admin.stops, 1);
  // The self-test's own removal comes after: it has nothing left to do.
  RunRemoval([&] { ++removals; });
  // The count is still 1: once the removal has been done, RunRemoval does not call what it is
  // given.
  EXPECT_EQ(removals, 1);
  // And a removal that started before the close waits no more once the console closes.
  const ULONGLONG began = admin.now;
  // The stop stays pending for good, so with an open console this call could use up its 15000 ms.
  // The closing recorded above must cut the wait short.
  RemoveScratch(held.scratch, 15000);
  EXPECT_LT(admin.now - began, 1000u) << "the removal waited for the stop while the console closed";
}

// A folder of an earlier self-test without its service (the service went, the folder's program
// still held its files): known by its descriptor, since anyone may create folders in
// %ProgramData%. Wine keeps no folder descriptors, so the double gives them.
TEST(SelftestLeftovers, AFolderAloneIsRemovedOnlyWhenItsSecurityIsTheSelftests) {
  // The folder names need the id of a process that has ended. The child's handle stays open in
  // this variable, which keeps Windows from giving the id to a new process during the test.
  testing_support::Child ended = testing_support::StartTestChild(L"--exit-after 0 --exit-code 0");
  WaitForSingleObject(ended.process.Get(), 30000);
  const std::wstring dead = std::wstring(kServicePrefix) + std::to_wstring(ended.id) + L"-";
  // This one stays alive through the sweep, so a folder with its id looks like that of a self-test
  // still at work.
  testing_support::Child running = testing_support::StartTestChild(L"--exit-after 60000");
  const std::wstring live = std::wstring(kServicePrefix) + std::to_wstring(running.id) + L"-";
  wchar_t data[MAX_PATH];
  ExpandEnvironmentStringsW(L"%ProgramData%", data, MAX_PATH);
  // Each refused row differs in one respect: an extra entry for Users, an owner that is an
  // ordinary account, a process still running, a name without eight hexadecimal digits.
  // Administrators and SYSTEM are both accepted as owner.
  const struct {
    std::wstring name;
    std::wstring sddl;  // the service SID's ACE is added to each
    bool removed;
  } cases[] = {
      {dead + L"0000d00d", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
      {dead + L"0000d01d", L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
      {dead + L"0000face", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;BU)", false},
      {dead + L"0000fade", L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
      {live + L"0000f00d", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
      {std::wstring(kServicePrefix) + L"7-f00d", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
       false},
  };
  AdminDouble admin;
  for (const auto& c : cases) {
    const std::wstring folder = std::wstring(data) + L"\\" + c.name;
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
    const HANDLE file = CreateFileW((folder + L"\\selftest.log").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, 0, nullptr);
    // With the handle closed nothing blocks deletion, so a folder that remains was spared by
    // decision and not by a file in use.
    CloseHandle(file);
    admin.file_security[folder] =
        c.sddl + L"(A;OICI;0x1301bf;;;" + ServiceSid(c.name) + L")";
  }
  LeftoverSweep sweep;
  {
    // The double is in force for the sweep alone; the checks and the clean-up afterwards work
    // without it.
    platform::ScopedAdminApi scoped(admin);
    sweep = RemoveLeftovers();
  }
  // A folder passed over is no problem to report; the sweep stays silent about it.
  EXPECT_EQ(sweep.problems, std::vector<std::wstring>{});
  for (const auto& c : cases) {
    const std::wstring folder = std::wstring(data) + L"\\" + c.name;
    EXPECT_EQ(GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES, c.removed)
        << testing::PrintToString(c.name);
    // The list must match the disk: a removed folder is named exactly once, a spared one not at
    // all.
    EXPECT_EQ(std::count(sweep.removed.begin(), sweep.removed.end(), c.name), c.removed ? 1 : 0)
        << testing::PrintToString(c.name);
    // Folders the sweep spared are removed here, so that the test leaves nothing in the machine's
    // real data folder.
    DeleteFolderTree(folder);
    RemoveDirectoryW(folder.c_str());
  }
  TerminateProcess(running.process.Get(), 0);
}

// Not elevated: nothing may be installed.
class NotElevated : public AdminDouble {
 public:
  int creates = 0;
  SC_HANDLE CreateServiceW(SC_HANDLE manager, const wchar_t* name, const wchar_t* display_name,
                           DWORD access, DWORD type, DWORD start_type, DWORD error_control,
                           const wchar_t* binary, const wchar_t* group, DWORD* tag,
                           const wchar_t* dependencies, const wchar_t* account,
                           const wchar_t* password) override {
    // The call is counted before it is passed on, so an attempt that the double then refuses still
    // shows.
    ++creates;
    return AdminDouble::CreateServiceW(manager, name, display_name, access, type, start_type,
                                       error_control, binary, group, tag, dependencies, account,
                                       password);
  }
};

TEST(SelftestElevation, ANonElevatedPromptIsToldAndNothingIsInstalled) {
  NotElevated admin;
  admin.token_elevated = false;
  platform::ScopedAdminApi scoped(admin);
  // The tool's exit code is the Windows error itself, 5, so that a script can tell the reason.
  EXPECT_EQ(RunTool({L"selftest"}), ERROR_ACCESS_DENIED);
  EXPECT_EQ(admin.creates, 0);
  EXPECT_NE(admin.Err().find(L"elevated prompt"), std::wstring::npos) << admin.Err();
  // The refusal goes to the error stream; standard output stays empty, without even the start of a
  // list of checks.
  EXPECT_EQ(admin.Out(), L"");
}

}  // namespace
}  // namespace ctl::selftest
