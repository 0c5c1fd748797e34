// selftest: a temporary service of this machine's host, run through the real SCM, proves what an
// administrator relies on, and is removed again on every path.
#include "ctl/selftest/selftest.h"

#include <exception>
#include <optional>

#include "ctl/verbs/control.h"
#include "ctl/checks/dry_run.h"
#include "ctl/checks/run_access.h"
#include "ctl/service/event_source.h"
#include "ctl/cli/failure.h"
#include "ctl/cli/output.h"
#include "ctl/cli/text_format.h"
#include "ctl/service/parameters_access.h"
#include "ctl/selftest/check_runner.h"
#include "ctl/selftest/dump_file.h"
#include "ctl/selftest/interruption.h"
#include "ctl/selftest/leftovers.h"
#include "ctl/selftest/output_lines.h"
#include "ctl/selftest/program.h"
#include "ctl/selftest/scratch.h"
#include "ctl/service/service.h"
#include "ctl/service/shutdown_window.h"
#include "ctl/verbs/verbs.h"
#include "launch/argument_quoting.h"
#include "launch/stop_budget.h"
#include "config/command_line.h"
#include "config/dump_name.h"
#include "config/optional_values.h"
#include "config/process_priority.h"
#include "config/service_options.h"
#include "platform/admin_api.h"
#include "platform/number_text.h"
#include "platform/process_elevation.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace ctl {

namespace {

using namespace selftest;

// CheckHost compares this for exact equality with the FileDescription string in the host's version
// resource. Change the two together: a host that describes itself in other words fails that check,
// and the run ends before anything is installed.
constexpr wchar_t kHostDescription[] = L"vexKeplow service host";
// The number goes to the program as the count to write and to CountLines as the count to expect,
// so both sides of the output check read this one constant.
constexpr DWORD kLines = 200;         // the output check's lines
constexpr const wchar_t* kPriority = L"below-normal";  // ProcessPriority of the service
constexpr const wchar_t* kProcessors = L"0";           // ProcessAffinity of the service
constexpr DWORD kRotateBytes = 1024;  // the smallest rotation: the lines fill several files
// CheckOwnEnd and CheckProgramRestart use it as a failure code; CheckSuccessCode then lists the
// same number in SuccessExitCodes and expects a clean stop. It must differ from 0, or the failure
// checks would prove nothing.
constexpr DWORD kExitCode = 3;        // the program's own end
constexpr wchar_t kWorkFolder[] = L"work";
constexpr wchar_t kOutputFolder[] = L"output";
constexpr wchar_t kOutputName[] = L"selftest.log";
constexpr wchar_t kDumpSubfolder[] = L"dumps";

// Arguments that a careless quoting would change: blanks, quotes, a trailing backslash, an
// empty one, and percent signs that no one may expand.
std::vector<std::wstring> TestArguments() {
  // The whole vector is compared with what the program reports, so the count and order matter too.
  // A bare trailing backslash would escape the closing quote put after it, and an empty argument
  // vanishes from a command line unless it is written as a pair of quotes.
  return {L"plain", L"two words", L"say \"hi\"", L"C:\\trailing\\", L"", L"100% %PATH%"};
}
std::vector<std::wstring> TestEnvironment() {
  // The second entry refers to the first, so it comes out right only if the first is already set
  // when the second is expanded. The exclamation mark after the reference shows that the text
  // behind an expanded name survives.
  return {L"VEXKEPLOW_SELFTEST_TEXT=two words, \"quoted\"",
          L"VEXKEPLOW_SELFTEST_EXPANDED=%VEXKEPLOW_SELFTEST_TEXT%!"};
}
// The values TestEnvironment should have once the program sees them, one pair for each entry
// there; change both lists together. CheckReadBack, by contrast, compares the stored entries with
// the percent signs still in them.
constexpr struct {
  const wchar_t* name;
  const wchar_t* value;
} kExpectedEnvironment[] = {{L"VEXKEPLOW_SELFTEST_TEXT", L"two words, \"quoted\""},
                            {L"VEXKEPLOW_SELFTEST_EXPANDED", L"two words, \"quoted\"!"}};

// Wine answers for Windows here and there; where it cannot show a thing, the check says so.
bool RunsOnWine() {
  // Wine's ntdll exports wine_get_version and that of Windows does not, so the lookup alone
  // decides and the function is never called. GetModuleHandleW adds no reference to the module, so
  // there is nothing to release.
  const HMODULE ntdll = platform::Os().GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && platform::Admin().GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The separator depends on whether any text was gathered yet, not on the position in the list. An
// empty text at the front therefore leaves no trace, while one in the middle shows as two
// separators in a row: a, empty, b gives "a; ; b".
std::wstring Joined(const std::vector<std::wstring>& texts, const wchar_t* separator = L"; ") {
  std::wstring joined;
  for (const auto& text : texts) {
    if (!joined.empty()) joined += separator;
    joined += text;
  }
  return joined;
}

// Splits at line feeds, drops empty lines and keeps a last line that has no line feed. For
// "a\n\nb" the ends found are 1, 2 and then none, which becomes the size 4: the lines are "a" and
// "b", and the empty one between them fails the end > start test.
std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The warnings a verb wrote while its text was held, without the tool's prefix.
std::vector<std::wstring> Warnings(const HeldOutput& held) {
  std::vector<std::wstring> warnings;
  for (auto line : Lines(held.ErrorText())) {
    const std::wstring prefix = L"vexKeplowctl: warning: ";
    // With a start position of 0, rfind can match only at the very beginning, so this is a cheap
    // starts-with test. A line without the prefix is kept whole, so other error text the verb
    // wrote shows up in the list too.
    if (line.rfind(prefix, 0) == 0) line = line.substr(prefix.size());
    warnings.push_back(line);
  }
  return warnings;
}

// Returns an empty text when the file has no version resource, when it cannot be read, or when the
// block looked up below has no description. CheckHost takes an empty text as a host that is not
// the right one.
std::wstring FileDescription(const std::wstring& file) {
  auto& admin = platform::Admin();
  DWORD ignored = 0;
  const DWORD size = admin.GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<BYTE> data(size);
  if (!admin.GetFileVersionInfoW(file.c_str(), size, data.data())) return {};
  wchar_t* text = nullptr;
  UINT chars = 0;
  // The block name is language 0409 (US English) followed by code page 04B0 (1200, Unicode); a
  // description stored only under another language is not found. The pointer returned points into
  // data, so the text must be copied out before data goes.
  if (!admin.VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\FileDescription",
                            reinterpret_cast<void**>(&text), &chars) ||
      chars == 0)
    return {};
  // For a string value the length counts the closing null, which is dropped here. The test for 0
  // above keeps the subtraction from wrapping round.
  return std::wstring(text, chars - 1);
}

// An open handle keeps the process object after the process ends, so its exit code stays readable
// and its id cannot be given to another process meanwhile. SYNCHRONIZE is for HasEnded's wait, the
// query right for the exit code. The result is empty when the process cannot be opened.
platform::UniqueKernelHandle OpenWatched(DWORD process_id) {
  return platform::UniqueKernelHandle(platform::Admin().OpenProcess(
      SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
}

// The time-out of 0 makes this a poll that never blocks. An empty handle gives false, so false
// means either still running or not watched; callers for whom that matters test the handle as
// well.
bool HasEnded(const platform::UniqueKernelHandle& process) {
  return process && platform::Os().WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0;
}

std::optional<DWORD> ExitCodeOf(const platform::UniqueKernelHandle& process) {
  DWORD code = 0;
  // The end is tested first because GetExitCodeProcess succeeds for a running process too and
  // answers STILL_ACTIVE (259), which would pass for a real exit code.
  if (!HasEnded(process) || !platform::Os().GetExitCodeProcess(process.Get(), &code))
    return std::nullopt;
  return code;
}

// A stop's end that the host reported with another exit code than 0.
std::wstring HostEndedNotZero(std::optional<DWORD> code) {
  return Text("the host ended with exit code %1, not 0", platform::DecimalText(code.value_or(0)));
}

// The line feed is part of the search, so a note still being written does not count. A missing
// events file means the note was not said.
bool NoteSaid(const std::wstring& events_path, const std::wstring& note) {
  const auto bytes = ReadWholeFile(events_path);
  return bytes && FromUtf8(*bytes).find(Text("%1\n", note)) != std::wstring::npos;
}

// One self-test run: the scratch it made, what its checks learnt on the way.
class SelfTest {
 public:
  // The command and the runner are held by reference and must outlive this object; Selftest
  // declares them first. Creating the object installs nothing: the folder and the service come in
  // Install.
  SelfTest(const Command& command, CheckRunner& runner)
      : command_(command), runner_(runner), scratch_(NewScratch()) {}

  void RunChecks();
  // Removes what the run created (unless --keep) and reads back that nothing is left.
  void CleanUp();
  json::Value Kept() const;

 private:
  void RemoveLeftovers();
  bool CheckHost();
  bool Install();
  // The tool copied into the scratch folder, whose permissions admit the service: the tool's own
  // folder may not (Downloads, the Desktop).
  void CopyProgram();
  // True also when the check was skipped: only a definite finding that the account lacks a right
  // ends the run.
  bool CheckHostAccess();
  void CheckReadBack();
  void CheckKeyAccess();
  // Starts the service as start does and keeps a handle on its host; returns the detail line.
  std::wstring StartAndWatch(const Limit& limit);
  // Empty when the limit ran out or the host ended without a report that parses. The tag picks the
  // report's file, so a check that waits on a tag must know that no older report lies under it.
  std::optional<ProgramReport> WaitForReport(const Limit& limit, const std::wstring& tag);
  void CheckProgramRun();
  void CheckOutput();
  void CheckWindowStop();
  void CheckConsoleStop();
  void CheckOwnEnd();
  // ProgramRestart and SuccessExitCodes: the program started again in the running service, and
  // a success code that stops the service cleanly.
  void CheckProgramRestart();
  void CheckSuccessCode();
  void CheckCommands();
  // DumpFolder: a program that fails its health check is dumped before the host ends it.
  void CheckRecycleDump();
  // Sets the program (and the values in change, which it completes) as set would.
  void Configure(const ProgramMode& mode, const std::wstring& tag, Command& change);
  // Asks the service to stop; waits for its end, noting each stop-pending report's progress.
  struct StopSeen {
    // The check points count how often a higher one was seen, not how many polls were made. Both
    // they and the wait hint are taken only while the service is in the stop-pending state.
    DWORD highest_check_point = 0, check_points = 0, wait_hint = 0;
    // Stays empty when StartAndWatch got no handle on the host. Comparing it with 0 then gives
    // unequal, so a check that demands exit code 0 fails rather than passes unproven.
    std::optional<DWORD> host_exit;
  };
  StopSeen StopService(const Limit& limit);
  UniqueService OpenOwnService(DWORD access) const;
  void SkipRest(std::initializer_list<FixedText> names, FixedText reason);
  // "the program wrote no report to <its report's path>".
  std::wstring NoReport(const std::wstring& tag, const wchar_t* who = L"the program") const;

  const Command& command_;
  CheckRunner& runner_;
  Scratch scratch_;
  // Set in Install just before the first thing is made, not after it succeeded, so that a
  // half-finished install is removed too. While it is false, CleanUp has nothing to do and Kept
  // answers an empty array.
  bool created_ = false;
  std::wstring host_;
  std::wstring program_;  // the copy of the tool that the service runs
  std::optional<DryRun> dry_run_;  // read once, before the first start
  // Filled by CheckProgramRun from the first run of the service and used again by CheckWindowStop,
  // which needs the process id to watch that same program end.
  std::optional<ProgramReport> window_report_;
  // The host of the latest start: each StartAndWatch replaces it. WaitForReport gives up early
  // through it, and StopService waits on it, so a check that starts the service by another way
  // would leave both looking at a process that ended long ago.
  platform::UniqueKernelHandle host_process_;
};

// The manager's handle is closed on return. The service handle stays valid without it, because the
// SCM does not tie the one to the other.
UniqueService SelfTest::OpenOwnService(DWORD access) const {
  UniqueService manager = OpenManager(SC_MANAGER_CONNECT);
  return OpenService(manager.Get(), scratch_.service, access);
}

void SelfTest::SkipRest(std::initializer_list<FixedText> names, FixedText reason) {
  for (const auto& name : names) runner_.Skip(name, reason);
}

std::wstring SelfTest::NoReport(const std::wstring& tag, const wchar_t* who) const {
  return Text("%1 wrote no report to %2", who, ReportPath(scratch_.folder, tag));
}

// A host that fails here is never installed: RunChecks stops on false. The path found is kept in
// host_, which install, the access check and the read-back then share.
bool SelfTest::CheckHost() {
  return runner_.Run("the host is the vexKeplow service host", 5000, [&](const Limit&) {
    host_ = command_.host ? FullPath(*command_.host) : HostBesideTool();
    if (!FileExists(host_))
      return Fail(DescribeError(ERROR_FILE_NOT_FOUND, Text("no host at %1", host_)));
    const std::wstring description = FileDescription(host_);
    if (description != kHostDescription)
      return Fail(
          Text("%1 is not the vexKeplow service host (%2); give --host the vexKeplow.exe "
               "to test",
               host_,
               description.empty() ? std::wstring(L"it has no version resource")
                                   : Text("it describes itself as '%1'", description)));
    return Pass(host_);
  }) == Outcome::Pass;
}

// The order inside matters. The record that something exists and the handler for a closed console
// come first, then the folder, then the copy of the tool that goes into it, and last the service
// whose command line names that copy.
bool SelfTest::Install() {
  return runner_.Run("install a service with the tool's defaults", 20000, [&](const Limit&) {
    Command install;
    install.verb = Verb::Install;
    install.service = scratch_.service;
    install.host = host_;
    install.account = scratch_.account;
    install.start_type = StartType::Demand;  // never started by a reboot, should removal fail
    // A kept service is the administrator's to inspect: a later self-test leaves it alone.
    install.description = command_.keep ? kKeptDescription : kScratchDescription;
    install.env = TestEnvironment();
    // The first run proves the host's default stop (its window closed); the Ctrl+C and process
    // tree checks turn those values on later.
    install.no_stop_ctrl_c = true;
    install.no_stop_process_tree = true;
    const struct {
      // It has to be a reference: the setting built below stores this member's address, which is
      // then that of the config constant. Held by value it would be the address of a row that is
      // gone when the array goes out of scope.
      const config::OptionalValue& value;
      std::wstring text;
      DWORD number;
    } values[] = {
        {config::kWorkingDirectory, Text("%1\\%2", scratch_.folder, kWorkFolder), 0},
        {config::kOutputFile, Text("%1\\%2\\%3", scratch_.folder, kOutputFolder, kOutputName), 0},
        {config::kOutputRotateBytes, {}, kRotateBytes},
        {config::kOutputKeepFiles, {}, 100},
        // Lower than the default, and processor 0 that every machine has: both seen from outside.
        {config::kProcessPriority, kPriority, 0},
        {config::kProcessAffinity, kProcessors, 0},
    };
    for (const auto& value : values) {
      ValueSetting setting;
      setting.Value = &value.value;
      setting.Text = value.text;
      setting.Number = value.number;
      install.values.push_back(std::move(setting));
    }
    // The first program writes the lines for CheckOutput and opens the window for CheckWindowStop,
    // so one start of the service serves both checks.
    ProgramMode mode;
    mode.lines = kLines;
    mode.window = true;
    created_ = true;  // from here on, removal has something to look for
    // The handler gets its own copy of the scratch's names, so it does not depend on this object
    // still being there when the console closes. With --keep no handler is set, because what the
    // run made is meant to stay.
    if (!command_.keep) SetCloseRemoval([scratch = scratch_] { AbandonScratch(scratch); });
    CreateScratchFolder(scratch_, {kWorkFolder, kOutputFolder, kDumpSubfolder});
    CopyProgram();
    // The first element is the program's path and the rest are its arguments: the mode's own ones,
    // then TestArguments. The program reports the latter separately, as extra.
    install.program = {program_};
    for (auto& argument : ProgramArguments(scratch_.folder, L"window", mode, TestArguments()))
      install.program.push_back(std::move(argument));
    std::vector<std::wstring> notes;
    {
      // The block keeps the verb's own text out of the self-test's output. The warnings have to be
      // read inside it, while the held text still exists; they end up in the check's detail line.
      HeldOutput held(true);
      // The qualifier is needed: inside the class the plain name finds the member Install, not the
      // verb's function.
      ctl::Install(install);
      notes = Warnings(held);
    }
    std::wstring detail =
        Text("%1 as %2, folder %3", scratch_.service, scratch_.account, scratch_.folder);
    if (!notes.empty()) detail += Text("; warnings: %1", Joined(notes));
    return Pass(detail);
  }) == Outcome::Pass;
}

void SelfTest::CopyProgram() {
  program_ = Text("%1\\%2", scratch_.folder, kScratchProgram);
  // The folder is new and admits only SYSTEM, Administrators and the scratch service's own
  // account: nothing can be there first (and the copy fails rather than replace a file). The copy
  // takes the folder's inheritable rights, as a new file there would.
  if (!platform::Admin().CopyFileW(OwnImage().c_str(), program_.c_str(), TRUE))
    FailLast(Text("cannot copy the tool to %1", program_));
}

// Judges the rights from the host's security descriptor before the service is started, so a host
// in a folder closed to services gets a message that names the folder instead of a bare start
// failure. A descriptor that cannot be read skips the check and the run goes on.
bool SelfTest::CheckHostAccess() {
  return runner_.Run("the service's account may read and run the host", 5000, [&](const Limit&) {
    const RunAccess access = VirtualAccountMayRun(host_, scratch_.service);
    if (access.error)
      return Skip(DescribeError(access.error, L"the host's security cannot be read"));
    if (!access.Allowed()) {
      const std::wstring folder = host_.substr(0, host_.find_last_of(L'\\'));
      return Fail(
          Text("%1 may not read and run %2 (it lacks %3): the host's permissions, which "
               "it takes from its folder %4, keep services out, as those of Downloads and "
               "the Desktop do; put vexKeplow.exe (and this tool) in a folder that "
               "services may read, such as C:\\Program Files\\vexKeplow, and run the "
               "self-test from there or give --host",
               scratch_.account, host_, Joined(access.missing, L" and "), folder));
    }
    return Pass(Text("read in the host's security descriptor, for the SIDs of %1's token",
                     scratch_.account));
  }) != Outcome::Fail;
}

// Two lists are filled. A value that differs goes to wrong and fails the check; a value this
// system will not show goes to notes and only turns up in the passing line. The comparisons run on
// after the first difference, so one failure message can name several.
void SelfTest::CheckReadBack() {
  runner_.Run("what install wrote reads back as written", 10000, [&](const Limit& limit) {
    std::vector<std::wstring> wrong;
    // The SCM may not know a service yet right after its creation while it starts its own.
    UniqueService manager = OpenManager(SC_MANAGER_CONNECT);
    // The deadline is an absolute tick count half the limit away: of 10000 ms, up to 5000 may go
    // on waiting for the SCM, and the rest is left for the reads below.
    UniqueService service = OpenServiceRetrying(
        manager.Get(), scratch_.service, SERVICE_QUERY_CONFIG,
        platform::Admin().GetTickCount64() + limit.Milliseconds() / 2);
    const ServiceConfig config = QueryConfig(service.Get());
    if (!SamePath(BinaryFile(config.binary), host_))
      wrong.push_back(Text("the binary path is %1", config.binary));
    // Windows account names ignore case, so the SCM may return another spelling of the same
    // account.
    if (_wcsicmp(config.account.c_str(), scratch_.account.c_str()) != 0)
      wrong.push_back(Text("the account is %1", config.account));
    if (config.type != SERVICE_WIN32_OWN_PROCESS)
      wrong.push_back(Text("the type is %1", platform::DecimalText(config.type)));
    if (config.start_type != SERVICE_DEMAND_START)
      wrong.push_back(Text("the start type is %1", platform::DecimalText(config.start_type)));
    const config::ServiceOptions options = config::ReadServiceOptions(scratch_.service);
    if (!SamePath(options.WorkingDirectory, Text("%1\\%2", scratch_.folder, kWorkFolder)))
      wrong.push_back(Text("WorkingDirectory is '%1'", options.WorkingDirectory));
    if (!(options.OutputRotateBytes == kRotateBytes && options.OutputKeepFiles == 100))
      wrong.push_back(Text("the rotation values are %1 and %2",
                           platform::DecimalText(options.OutputRotateBytes),
                           platform::DecimalText(options.OutputKeepFiles)));
    // Compared as stored, with the reference to the first variable unexpanded. An install that
    // expanded it too early would be caught here; the expansion itself is tested in
    // CheckProgramRun.
    if (options.ProgramEnvironment != TestEnvironment())
      wrong.push_back(Text("ProgramEnvironment differs"));
    // Install's command in this run sets neither this value nor StopOnPreshutdown, so these two
    // lines test the tool's defaults.
    if (!options.EventLog) wrong.push_back(Text("EventLog is not on"));
    if (!options.StopOnPreshutdown) wrong.push_back(Text("StopOnPreshutdown is not on"));
    const DryRun dry = RunDry(scratch_.service);
    if (!(dry.has_application && SamePath(dry.program, program_)))
      wrong.push_back(Text("Application names '%1'", dry.program));
    const auto source = EventMessageFile(scratch_.service);
    // The registered path may contain environment variables, so it is expanded before it is
    // compared with the plain path of the host.
    if (!(source && SamePath(config::ExpandEnvVars(*source), host_)))
      wrong.push_back(Text("the event source names '%1'", source.value_or(L"nothing")));
    std::vector<std::wstring> notes;
    DWORD error = 0;
    // The expected time-out is worked out from the options just read back, not from a fixed
    // number, so the check holds the SCM's value and the stored stop settings to each other. A
    // time-out that cannot be read is a note, not a failure.
    const auto preshutdown = ReadPreshutdownTimeout(service.Get(), error);
    if (!preshutdown)
      notes.push_back(DescribeError(error, L"the pre-shutdown time-out cannot be read here"));
    else if (*preshutdown != StopAllowance(options))
      wrong.push_back(Text("the pre-shutdown time-out is %1 ms, not %2",
                           platform::DecimalText(*preshutdown),
                           platform::DecimalText(StopAllowance(options))));
    // Recovery: restart after the default delay.
    DWORD needed = 0;
    // The first call passes no buffer and is meant to fail: it only reports the size needed. If it
    // reports none, the buffer gets the size of the bare structure and the second call decides.
    platform::Admin().QueryServiceConfig2W(service.Get(), SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0,
                                           &needed);
    std::vector<BYTE> buffer(needed ? needed : sizeof(SERVICE_FAILURE_ACTIONSW));
    if (!platform::Admin().QueryServiceConfig2W(service.Get(), SERVICE_CONFIG_FAILURE_ACTIONS,
                                                buffer.data(), static_cast<DWORD>(buffer.size()),
                                                &needed)) {
      notes.push_back(DescribeError(platform::Os().GetLastError(),
                                    L"the recovery actions cannot be read back here"));
    } else {
      // The structure's action list points into the same buffer, so the buffer must live as long
      // as actions is read. The count is tested before the first action is touched, since an empty
      // list has no first action.
      const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
      if (actions->cActions == 0 && RunsOnWine())
        notes.push_back(Text("Wine stores no recovery actions, so they cannot be read back here"));
      else if (!(actions->cActions > 0 && actions->lpsaActions[0].Type == SC_ACTION_RESTART))
        wrong.push_back(Text("the recovery actions do not restart the service"));
    }
    // Differences are looked at first: notes about unreadable values never hide one, and without a
    // difference they do not fail the check.
    if (!wrong.empty()) return Fail(Text("reads back differently: %1", Joined(wrong)));
    return Pass(notes.empty() ? std::wstring() : Text("not checked: %1", Joined(notes)));
  });
}

// Asks in turn whether the key's security can be read, whether the service itself is let in, and
// whether others are kept out. A key that shuts out the service is reported before one that is too
// open, because the host could not read its settings at all.
void SelfTest::CheckKeyAccess() {
  runner_.Run("only the service and administrators can read its Parameters key", 5000,
              [&](const Limit&) {
    // The self-test's service was given its service SID by install, or the system cannot say.
    const KeyAccess access = ReadKeyAccess(scratch_.service, scratch_.account, true);
    if (access.error)
      return Fail(DescribeError(access.error, L"the key's security cannot be read"));
    if (access.service_may_read == false)
      return Fail("neither the service's account nor its service SID may read the key");
    if (!access.is_private) {
      BYTE sid[SECURITY_MAX_SID_SIZE];
      DWORD sid_size = sizeof sid, domain_size = 256;
      wchar_t domain[256];
      SID_NAME_USE use{};
      // Only success or failure counts; the SID and the domain are not used. When the system knows
      // no SID for the account, a private key could not have been written for it, so the check is
      // skipped. When the lookup works, the open key is a real failure.
      if (!platform::Admin().LookupAccountNameW(nullptr, scratch_.account.c_str(), sid, &sid_size,
                                                domain, &domain_size, &use))
        return Skip(Text("%1, so install left the key's inherited rights (as it warned)",
                         DescribeError(platform::Os().GetLastError(),
                                       Text("this system finds no SID for %1", scratch_.account))));
      return Fail(Text("the key is not private; others who may read it: %1",
                       Joined(access.other_readers, L", ")));
    }
    if (RunsOnWine())
      return Pass("read in the key's security descriptor, as show reads it; Wine runs every "
                  "process as its one administrator, so no read by an ordinary user was tried");
    return Pass("read in the key's security descriptor, as show reads it");
  });
}

std::wstring SelfTest::StartAndWatch(const Limit& limit) {
  Command start;
  start.verb = Verb::Start;
  start.service = scratch_.service;
  // Half the limit, turned from milliseconds into whole seconds: 20000 gives 10 and 25000 gives
  // 12. The other half is left for what the check does after the start, such as waiting for the
  // program's report.
  start.wait_seconds = limit.Milliseconds() / 2000;
  {
    HeldOutput held(true);
    Start(start);
  }
  UniqueService service = OpenOwnService(SERVICE_QUERY_STATUS);
  const SERVICE_STATUS_PROCESS status = QueryStatus(service.Get());
  // Opened while the host is running, since its exit code can be read later only through a handle
  // taken now. The assignment also closes the handle on the previous start's host.
  host_process_ = OpenWatched(status.dwProcessId);
  return Text("host process %1", platform::DecimalText(status.dwProcessId));
}

// Reads the file again on each look, because the program may still be writing it: bytes that do
// not parse yet leave the report empty and the wait goes on. The host's end also ends the wait, so
// a program that could not start does not use up the limit.
std::optional<ProgramReport> SelfTest::WaitForReport(const Limit& limit, const std::wstring& tag) {
  std::optional<ProgramReport> report;
  limit.WaitFor([&] {
    const auto bytes = ReadWholeFile(ReportPath(scratch_.folder, tag));
    if (bytes) report = ParseReport(*bytes);
    return report.has_value() || HasEnded(host_process_);
  });
  return report;
}

void SelfTest::CheckProgramRun() {
  static constexpr char kRuns[] =
      "the program runs with its working folder, environment and arguments";
  static constexpr char kAccount[] = "the program runs under the service's own account";
  static constexpr char kDryRun[] = "show's dry run agrees with what the program received";
  static constexpr char kPlacement[] = "the program runs at the configured priority and processors";
  const Outcome ran = runner_.Run(kRuns, 10000, [&](const Limit& limit) {
    // Kept in the member, not in a local, because the three checks below and CheckWindowStop all
    // read it after this check is over.
    window_report_ = WaitForReport(limit, L"window");
    if (!window_report_) {
      // A missing report has two quite different causes. If the host is gone, its exit code says
      // more than the missing file does; code 0 counts here too, since the test is whether there
      // is a code at all.
      const auto code = ExitCodeOf(host_process_);
      if (code)
        return Fail(Text("the host ended with exit code %1%2", platform::DecimalText(*code),
                         HostExitMeaning(*code).empty() ? std::wstring()
                                                        : Text(": %1", HostExitMeaning(*code))));
      return Fail(NoReport(L"window"));
    }
    std::vector<std::wstring> wrong;
    if (!SamePath(window_report_->folder, Text("%1\\%2", scratch_.folder, kWorkFolder)))
      wrong.push_back(Text("its working folder is %1", window_report_->folder));
    // The separator in this message is a bar, so blanks inside an argument are not taken for a
    // boundary, and the empty argument shows as nothing between two bars.
    if (window_report_->extra != TestArguments())
      wrong.push_back(Text("its arguments arrived as %1", Joined(window_report_->extra, L" | ")));
    for (const auto& [name, value] : kExpectedEnvironment) {
      // Names are matched without regard to case, as Windows does, while values must match
      // exactly. The search goes through the whole environment, so a second entry of the same name
      // with another value is reported as well.
      bool found = false;
      for (const auto& [got_name, got_value] : window_report_->environment)
        if (_wcsicmp(got_name.c_str(), name) == 0) {
          found = true;
          if (got_value != value) wrong.push_back(Text("%1 is '%2'", name, got_value));
        }
      if (!found) wrong.push_back(Text("%1 is not set", name));
    }
    if (!wrong.empty()) return Fail(Joined(wrong));
    return Pass(Text("program process %1", platform::DecimalText(window_report_->process_id)));
  });
  if (ran != Outcome::Pass || !window_report_) {
    SkipRest({kAccount, kPlacement, kDryRun}, "the program's report is missing");
    return;
  }
  runner_.Run(kAccount, 1000, [&](const Limit&) {
    if (_wcsicmp(window_report_->account.c_str(), scratch_.account.c_str()) == 0)
      return Pass(scratch_.account);
    if (RunsOnWine())
      return Skip(Text("Wine runs every service as one administrator: the program ran as %1",
                       window_report_->account));
    return Fail(Text("the program ran as %1, not %2", window_report_->account, scratch_.account));
  });
  // Asks the system about the running process instead of relying on the program's report. This
  // works only while the window program is alive, so it must come before CheckWindowStop.
  runner_.Run(kPlacement, 1000, [&](const Limit&) {
    // The least right both reads need, as status opens it.
    const platform::UniqueKernelHandle program(platform::Admin().OpenProcess(
        PROCESS_QUERY_LIMITED_INFORMATION, FALSE, window_report_->process_id));
    if (!program)
      return Fail(DescribeError(platform::Os().GetLastError(), L"the program cannot be opened"));
    std::vector<std::wstring> wrong;
    const DWORD priority_class = platform::Admin().GetPriorityClass(program.Get());
    std::wstring unused;
    // The expected class comes from the same text that install stored. GetPriorityClass answers 0
    // on failure, which equals no priority class, so a failed read lands here as well and is told
    // apart in the message.
    if (priority_class != config::ParsePriority(kPriority, unused))
      wrong.push_back(
          priority_class == 0
              ? DescribeError(platform::Os().GetLastError(), L"its priority cannot be read")
              : Text("it runs at priority %1", config::PriorityName(priority_class)));
    // In an affinity mask bit n stands for processor n, so a program held to processor 0 has mask
    // 1. The system mask is filled by the same call and not used.
    DWORD_PTR mask = 0, system = 0;
    if (!platform::Admin().GetProcessAffinityMask(program.Get(), &mask, &system))
      wrong.push_back(DescribeError(platform::Os().GetLastError(),
                                    L"its processors cannot be read"));
    else if (mask != config::ParseAffinity(kProcessors, unused))
      wrong.push_back(Text("it runs on processors %1", config::AffinityText(mask)));
    if (!wrong.empty()) return Fail(Joined(wrong));
    return Pass(Text("priority %1, processors %2", kPriority, kProcessors));
  });
  // Compares what RunDry worked out before the start with what the program really received: its
  // image, its whole argument list and the environment. dry_run_ has a value here, because
  // RunChecks goes no further unless the start check passed.
  runner_.Run(kDryRun, 1000, [&](const Limit&) {
    std::vector<std::wstring> wrong;
    if (!SamePath(dry_run_->program, window_report_->image))
      wrong.push_back(Text("the dry run names '%1', the program is %2", dry_run_->program,
                           window_report_->image));
    if (dry_run_->argv != window_report_->arguments)
      wrong.push_back(Text("the dry run splits the arguments as %1; the program received %2",
                           Joined(dry_run_->argv, L" | "),
                           Joined(window_report_->arguments, L" | ")));
    for (const auto& entry : dry_run_->environment) {
      // An entry marked as removed has no value that the program should see, so there is nothing
      // to compare.
      if (entry.removed) continue;
      bool agrees = false;
      // One matching variable is enough, so the results are joined with or. The comparison goes
      // one way only: variables the program has beyond the dry run are not reported.
      for (const auto& [name, value] : window_report_->environment)
        agrees |= _wcsicmp(name.c_str(), entry.name.c_str()) == 0 && value == entry.value;
      if (!agrees) wrong.push_back(Text("the dry run shows %1=%2", entry.name, entry.value));
    }
    if (!wrong.empty()) return Fail(Joined(wrong));
    return Pass(Text("%1 arguments, %2 environment entries",
                     platform::DecimalText(dry_run_->argv.size()),
                     platform::DecimalText(dry_run_->environment.size())));
  });
}

void SelfTest::CheckOutput() {
  runner_.Run(
      "the program's output reaches the output file, and rotation loses no line", 15000,
      [&](const Limit& limit) {
        const std::wstring base = Text("%1\\%2\\%3", scratch_.folder, kOutputFolder, kOutputName);
        LineCount count;
        size_t files = 0;
        limit.WaitFor(
            [&] {
              std::vector<std::string> texts;
              // Number 0 is the file being written and 1 to 100 are the rotated ones; the upper
              // end is the OutputKeepFiles value that Install sets, so change both together. The
              // whole set is read afresh on each look, because a rotation moves lines from one
              // file to another.
              for (DWORD number = 0; number <= 100; ++number) {
                const auto text = ReadWholeFile(
                    number == 0 ? base : Text("%1.%2", base, platform::DecimalText(number)));
                if (text) texts.push_back(*text);
              }
              files = texts.size();
              count = CountLines(texts, kLines);
              return DescribeLineCount(count).empty() && files > 1;
            },
            200);
        // If the wait ran out, the last look is what gets judged. Missing lines are reported
        // before missing rotation, so a run that lost lines is not described as one that merely
        // failed to rotate.
        const std::wstring problem = DescribeLineCount(count);
        if (!problem.empty()) return Fail(Text("%1 in %2 and its rotated files", problem, base));
        if (files < 2)
          return Fail(Text("no rotation happened at %1 bytes: %2 has every line",
                           platform::DecimalText(kRotateBytes), base));
        return Pass(Text("%1 lines in %2 files", platform::DecimalText(kLines),
                         platform::DecimalText(files)));
      });
}

// Sends the stop control itself instead of running the stop verb, so that it can watch the states
// in between. It throws when the control is refused or the watched host outlives the limit, and
// returns only what it saw; the callers decide whether that was right.
SelfTest::StopSeen SelfTest::StopService(const Limit& limit) {
  StopSeen seen;
  UniqueService service = OpenOwnService(SERVICE_STOP | SERVICE_QUERY_STATUS);
  SERVICE_STATUS control = {};
  if (!platform::Admin().ControlService(service.Get(), SERVICE_CONTROL_STOP, &control))
    FailLast(L"cannot send the stop control");
  limit.WaitFor([&] {
    const SERVICE_STATUS_PROCESS status = QueryStatus(service.Get());
    // Only a rise counts. If the polls see check points 1, 1, 2, 2, 3, the count is 3 and the
    // highest is 3; a host that repeats the same check point adds nothing.
    if (status.dwCurrentState == SERVICE_STOP_PENDING && status.dwCheckPoint > seen.highest_check_point) {
      seen.highest_check_point = status.dwCheckPoint;
      ++seen.check_points;
    }
    if (status.dwCurrentState == SERVICE_STOP_PENDING)
      seen.wait_hint = std::max(seen.wait_hint, status.dwWaitHint);
    // The end waited for is that of the process, not the STOPPED state: a service reports STOPPED
    // while its process still runs, and the exit code exists only after that. Without a handle on
    // the host, the state is all there is to go by.
    return HasEnded(host_process_) ||
           (status.dwCurrentState == SERVICE_STOPPED && !host_process_);
  }, 20);
  if (!HasEnded(host_process_) && host_process_)
    throw Failure(ERROR_SERVICE_REQUEST_TIMEOUT,
                  Text("the host did not end within %1 ms of the stop",
                       platform::DecimalText(limit.Milliseconds())));
  seen.host_exit = ExitCodeOf(host_process_);
  return seen;
}

// Judges the stop from three sides: the program's own note that it got WM_CLOSE, the host's exit
// code, and the program's. What the stop showed is kept outside the first check, because the
// second one judges the same stop; it cannot be run twice.
void SelfTest::CheckWindowStop() {
  static constexpr char kProgress[] = "the stop reports its progress to the SCM";
  StopSeen seen;
  const Outcome stopped =
      runner_.Run("a window program closes on the default stop", 15000, [&](const Limit& limit) {
        // Opened before the stop, as the id says nothing once the process has ended. Without a
        // report the id is 0, which cannot be opened, and the test of the program's exit code
        // below is left out.
        const auto program = OpenWatched(window_report_ ? window_report_->process_id : 0);
        seen = StopService(limit);
        const std::wstring events = EventsPath(scratch_.folder, L"window");
        // The note is looked for first, so that the message names the earliest step that went
        // wrong. A program that got no WM_CLOSE would also show a wrong exit code, which explains
        // less.
        if (!NoteSaid(events, L"close"))
          return Fail("the program's window was never sent WM_CLOSE");
        if (seen.host_exit != 0u) return Fail(HostEndedNotZero(seen.host_exit));
        if (program) {
          const auto code = ExitCodeOf(program);
          if (code != 0u)
            return Fail(
                Text("the program did not end by itself (exit code %1): it was ended by "
                     "force",
                     platform::DecimalText(code.value_or(0))));
        }
        return Pass("the window closed on WM_CLOSE; the host ended with exit code 0");
      });
  if (stopped != Outcome::Pass) {
    runner_.Skip(kProgress, "the stop did not complete");
    return;
  }
  runner_.Run(kProgress, 1000, [&](const Limit&) {
    if (seen.check_points == 0 || seen.wait_hint == 0)
      return Fail("no stop-pending report with a check point and a wait hint was seen");
    return Pass(Text("%1 rising check points, wait hint up to %2 ms",
                     platform::DecimalText(seen.check_points),
                     platform::DecimalText(seen.wait_hint)));
  });
}

// The caller fills change with the values it wants; the verb, the service and the program are set
// here and overwrite what was there. Values that change does not name keep what an earlier check
// gave them, so a check that must be free of one has to clear it. Each caller does this between a
// stop and the next StartAndWatch.
void SelfTest::Configure(const ProgramMode& mode, const std::wstring& tag, Command& change) {
  change.verb = Verb::Set;
  change.service = scratch_.service;
  change.program = {program_};
  for (auto& argument : ProgramArguments(scratch_.folder, tag, mode, {}))
    change.program.push_back(std::move(argument));
  HeldOutput held(true);
  Set(change);
}

// The report stays outside the first check because the two others need the process ids in it. They
// share a single stop: the Ctrl+C check sends it, and the tree check only looks at what became of
// the child, even when the Ctrl+C check failed.
void SelfTest::CheckConsoleStop() {
  static constexpr char kStart[] = "the service starts again with StopCtrlC and StopProcessTree";
  static constexpr char kCtrlC[] = "a console program stops on Ctrl+C";
  static constexpr char kTree[] =
      "the program's own child goes with it when the process tree is stopped";
  std::optional<ProgramReport> report;
  const Outcome started = runner_.Run(kStart, 25000, [&](const Limit& limit) {
    Command change;
    for (const auto* value : {&config::kStopCtrlC, &config::kStopProcessTree}) {
      ValueSetting setting;
      setting.Value = value;
      setting.Number = 1;
      change.values.push_back(std::move(setting));
    }
    ProgramMode mode;
    mode.ctrl_c = true;
    mode.child = true;
    Configure(mode, L"console", change);
    const std::wstring detail = StartAndWatch(limit);
    report = WaitForReport(limit, L"console");
    if (!report) return Fail(NoReport(L"console"));
    // A child id of 0 means the program started none. Going on would make the tree check
    // meaningless, so the start check fails here.
    if (!report->child) return Fail("the program could not start its child");
    return Pass(Text("%1, program %2, its child %3", detail,
                     platform::DecimalText(report->process_id),
                     platform::DecimalText(report->child)));
  });
  if (started != Outcome::Pass) {
    SkipRest({kCtrlC, kTree}, "the service did not start with its console program");
    return;
  }
  const auto program = OpenWatched(report->process_id);
  const auto child = OpenWatched(report->child);
  // Taken right after the open, because a later system call may overwrite the last error. The tree
  // check reads it much later to tell a child that is gone from one it may not watch.
  const DWORD child_error = child ? 0 : platform::Os().GetLastError();
  runner_.Run(kCtrlC, 15000, [&](const Limit& limit) {
    const StopSeen seen = StopService(limit);
    if (!NoteSaid(EventsPath(scratch_.folder, L"console"), L"ctrl-c"))
      return Fail("the program never received Ctrl+C");
    // If the program could not be opened, this test is left out and the note read above carries
    // the proof alone. With a handle, a missing exit code counts as unequal to 0.
    if (program && ExitCodeOf(program) != 0u)
      return Fail("the program did not end by itself on Ctrl+C: it was ended by force");
    if (seen.host_exit != 0u) return Fail(HostEndedNotZero(seen.host_exit));
    return Pass("the program ended on Ctrl+C; the host ended with exit code 0");
  });
  runner_.Run(kTree, 5000, [&](const Limit& limit) {
    // A process that is gone cannot be opened (87); one the system keeps from the tool can't
    // be watched, which proves nothing either way.
    if (!child && child_error == ERROR_ACCESS_DENIED)
      return Skip(DescribeError(child_error, L"this system does not let the tool watch the "
                                             L"service's processes"));
    if (!child)
      return Fail(
          DescribeError(child_error, Text("the child, process %1, had ended before the stop",
                                          platform::DecimalText(report->child))));
    // The child gets this check's own limit on top of the time the stop took, since it may still
    // be ending when the host has already gone.
    if (!limit.WaitFor([&] { return HasEnded(child); }))
      return Fail(Text("the child, process %1, still runs after the stop",
                       platform::DecimalText(report->child)));
    return Pass(Text("process %1 ended with the tree", platform::DecimalText(report->child)));
  });
}

// The program's own stop command, and the commands after the start and after the stop: each is
// the tool itself in the program's hidden mode, and leaves its trace in the scratch folder.
void SelfTest::CheckCommands() {
  static constexpr char kStart[] =
      "the service starts again with StopCommand, PostStartCommand and PostStopCommand";
  static constexpr char kPostStart[] = "the post-start command runs once the service runs";
  static constexpr char kStop[] =
      "the program's own stop command ends it, before any other step of the stop";
  static constexpr char kPostStop[] = "the post-stop command runs once the program has ended";
  std::optional<ProgramReport> report;
  const Outcome started = runner_.Run(kStart, 25000, [&](const Limit& limit) {
    Command change;
    // Builds a setting whose text is a full command line. The program's path is quoted by itself,
    // as the scratch folder's path may contain blanks, and the mode's arguments are quoted by the
    // code that the launch side uses.
    const auto command = [&](const config::OptionalValue& value, const std::wstring& tag,
                             const ProgramMode& mode) {
      ValueSetting setting;
      setting.Value = &value;
      setting.Text = launch::QuoteArgument(program_) +
                     launch::JoinArguments(ProgramArguments(scratch_.folder, tag, mode, {}));
      change.values.push_back(std::move(setting));
    };
    ProgramMode signal, hook;
    signal.signal = true;
    hook.exit_code = 0;
    // The stop command gets the same tag as the service's program, "stubborn", which is what lets
    // its signal reach that program. The two hooks have tags of their own, so their reports cannot
    // be mistaken for the program's or for each other's.
    command(config::kStopCommand, L"stubborn", signal);
    command(config::kPostStartCommand, L"post-start", hook);
    command(config::kPostStopCommand, L"post-stop", hook);
    ProgramMode mode;
    // This program ends on the signal with a code of its own, kSignalledExitCode, so its exit code
    // shows whether the stop command ended it.
    mode.until_signal = true;
    Configure(mode, L"stubborn", change);
    const std::wstring detail = StartAndWatch(limit);
    report = WaitForReport(limit, L"stubborn");
    if (!report) return Fail(NoReport(L"stubborn"));
    return Pass(Text("%1, program %2", detail, platform::DecimalText(report->process_id)));
  });
  if (started != Outcome::Pass) {
    SkipRest({kPostStart, kStop, kPostStop}, "the service did not start with its commands");
    return;
  }
  runner_.Run(kPostStart, 10000, [&](const Limit& limit) {
    const auto hook = WaitForReport(limit, L"post-start");
    if (!hook) return Fail(NoReport(L"post-start", L"it"));
    return Pass(
        Text("process %1 ran in %2", platform::DecimalText(hook->process_id), hook->folder));
  });
  const auto program = OpenWatched(report->process_id);
  const Outcome stopped = runner_.Run(kStop, 20000, [&](const Limit& limit) {
    const StopSeen seen = StopService(limit);
    // Any other code, or none, means that something else ended the program. The host must still
    // end with 0, because the program's code after a requested stop is not a failure of the
    // service.
    if (program && ExitCodeOf(program) != kSignalledExitCode)
      return Fail("the program did not end on its stop command's signal: it was ended by force");
    if (seen.host_exit != 0u) return Fail(HostEndedNotZero(seen.host_exit));
    return Pass(
        Text("the program ended on its stop command's signal with exit code %1; the host "
             "ended with exit code 0",
             platform::DecimalText(kSignalledExitCode)));
  });
  if (stopped != Outcome::Pass) {
    runner_.Skip(kPostStop, "the stop did not complete");
    return;
  }
  runner_.Run(kPostStop, 5000, [&](const Limit& limit) {
    // The host has ended by now, so the wait is satisfied at its first look whether or not there
    // is a report. The command must therefore have written it before the host went, which is what
    // this check is about.
    const auto hook = WaitForReport(limit, L"post-stop");
    if (!hook) return Fail(NoReport(L"post-stop", L"it"));
    return Pass(Text("process %1 ran before the host reported stopped",
                     platform::DecimalText(hook->process_id)));
  });
}

// Relies on running before CheckProgramRestart: ProgramRestart has not been set yet, so the
// program's end takes the host with it. The event check needs that end to have happened and is
// skipped without it.
void SelfTest::CheckOwnEnd() {
  static constexpr char kEnd[] = "a program that ends by itself ends the host with its exit code";
  static constexpr char kEvent[] = "the host's event reaches the Application log";
  const Outcome ended = runner_.Run(kEnd, 25000, [&](const Limit& limit) {
    Command change;
    change.no_restart = true;  // a failure here must not start it again
    ProgramMode mode;
    mode.exit_code = kExitCode;
    // Past start's settle time, so that start succeeds and the host's end is watched here.
    mode.after_ms = kStartSettleMilliseconds + 2000;
    Configure(mode, L"exit", change);
    StartAndWatch(limit);
    // No stop is sent here. The host has to go by itself after the program's delay is over, and
    // its exit code is then read through the handle taken at the start.
    if (!limit.WaitFor([&] { return HasEnded(host_process_); }))
      return Fail("the host still runs after its program's end");
    const auto code = ExitCodeOf(host_process_);
    if (code != kExitCode)
      return Fail(Text("the host ended with exit code %1, not the program's %2",
                       platform::DecimalText(code.value_or(0)), platform::DecimalText(kExitCode)));
    return Pass(
        Text("the host ended with the program's exit code %1, without reporting stopped, "
             "so the SCM counts a failure",
             platform::DecimalText(kExitCode)));
  });
  if (ended != Outcome::Pass) {
    runner_.Skip(kEvent, "the program's own end was not seen");
    return;
  }
  if (RunsOnWine()) {
    runner_.Skip(kEvent, "Wine's event log keeps no events: ReadEventLogW answers 38 (end of "
                         "file) to every read");
    return;
  }
  runner_.Run(kEvent, 10000, [&](const Limit& limit) {
    std::wstring found;
    // Runs the events verb again on each look, because the event may be written shortly after the
    // host's end. Its output is held and searched, so the check also proves that the verb finds
    // the event.
    limit.WaitFor([&] {
      Command events;
      events.verb = Verb::Events;
      events.service = scratch_.service;
      events.last_events = 5;
      HeldOutput held(true);
      Events(events);
      // The blanks around the number keep longer numbers such as 1200 or 2001 from matching. If
      // several lines match, the last one is kept for the detail line.
      for (const auto& line : Lines(held.Text()))
        if (line.find(L" 200  ") != std::wstring::npos) found = line;
      return !found.empty();
    }, 500);
    if (found.empty())
      return Fail(
          Text("no event 200 (the program ended) of %1 in the Application log", scratch_.service));
    return Pass(found);
  });
}

// Serves both kinds of value: a number alone, or a text with the number left at 0. The setting
// stores the address of value, so only objects that outlive it may be passed, as the config
// constants do.
ValueSetting Setting(const config::OptionalValue& value, DWORD number, std::wstring text = {}) {
  ValueSetting setting;
  setting.Value = &value;
  setting.Number = number;
  setting.Text = std::move(text);
  return setting;
}

// Marks a value for removal, so the host goes back to its default for it. Setting it to 0 or to an
// empty text would instead store that as the value.
ValueSetting Cleared(const config::OptionalValue& value) {
  ValueSetting setting;
  setting.Value = &value;
  setting.Clear = true;
  return setting;
}

// The program ends with 3, which is a failure while SuccessExitCodes is unset, so the host should
// start it again and stay RUNNING. The proof is a second report with another process id, written
// while the watched host is still the same process.
void SelfTest::CheckProgramRestart() {
  static constexpr char kRestart[] =
      "a program that ends with a failure code is started again in the running service";
  const std::wstring tag = L"restart";
  runner_.Run(kRestart, 30000, [&](const Limit& limit) {
    Command change;
    change.no_restart = true;  // only the host may start it again here
    // The delay of 0 makes the second program follow at once, which keeps the check within its
    // limit.
    change.values = {Setting(config::kProgramRestart, 1), Setting(config::kProgramRestartDelay, 0)};
    ProgramMode mode;
    mode.exit_code = kExitCode;
    mode.after_ms = kStartSettleMilliseconds + 1000;  // after start's watch
    Configure(mode, tag, change);
    // A report already lying under this tag would be taken for the first program's. The result is
    // ignored, since usually there is no such file.
    platform::Os().DeleteFileW(ReportPath(scratch_.folder, tag).c_str());
    const std::wstring detail = StartAndWatch(limit);
    const auto first = WaitForReport(limit, tag);
    if (!first) return Fail(NoReport(tag));
    std::optional<ProgramReport> again;
    // WaitForReport would not do here: it accepts the first report that parses, and that is still
    // the one already seen. Both programs write to the same path, so only the process id tells
    // them apart.
    limit.WaitFor([&] {
      const auto bytes = ReadWholeFile(ReportPath(scratch_.folder, tag));
      auto report = bytes ? ParseReport(*bytes) : std::nullopt;
      if (report && report->process_id != first->process_id) again = std::move(report);
      return again.has_value() || HasEnded(host_process_);
    });
    if (!again) {
      const auto code = ExitCodeOf(host_process_);
      if (code)
        return Fail(Text("the host ended with exit code %1 instead of starting the program again",
                         platform::DecimalText(*code)));
      return Fail("the program was not started again within the time");
    }
    const SERVICE_STATUS_PROCESS status =
        QueryStatus(OpenOwnService(SERVICE_QUERY_STATUS).Get());
    // Sampled before the stop, which would change the state, but judged after it, so that a wrong
    // state does not leave the service running for the next check.
    const bool running = status.dwCurrentState == SERVICE_RUNNING && !HasEnded(host_process_);
    StopService(limit);
    if (!running)
      return Fail(Text("the service was in state %1 while its program was started again",
                       platform::DecimalText(status.dwCurrentState)));
    return Pass(
        Text("%1: program %2 ended with %3, program %4 started in the same host, the "
             "service RUNNING throughout",
             detail, platform::DecimalText(first->process_id), platform::DecimalText(kExitCode),
             platform::DecimalText(again->process_id)));
  });
}

// Follows CheckProgramRestart with the same program end and the same code 3, but with that code
// listed as success. The opposite outcome is expected: no new start, the service STOPPED with 0
// and the host gone with 0.
void SelfTest::CheckSuccessCode() {
  static constexpr char kFinished[] =
      "a program that ends with a success code stops the service cleanly";
  runner_.Run(kFinished, 30000, [&](const Limit& limit) {
    Command change;
    change.no_restart = true;  // a failure here must not start it again
    // The two restart values are left over from the check before and would otherwise stay in
    // force. The list becomes "0,3".
    change.values = {
        Cleared(config::kProgramRestart), Cleared(config::kProgramRestartDelay),
        Setting(config::kSuccessExitCodes, 0, Text("0,%1", platform::DecimalText(kExitCode)))};
    ProgramMode mode;
    mode.exit_code = kExitCode;
    mode.after_ms = kStartSettleMilliseconds + 1000;
    Configure(mode, L"finished", change);
    StartAndWatch(limit);
    if (!limit.WaitFor([&] { return HasEnded(host_process_); }))
      return Fail("the host still runs after its program's end");
    SERVICE_STATUS_PROCESS status = {};
    // The host's process can be gone a moment before the SCM shows the final state, so the state
    // is polled too. A status that is still another one when time runs out fails below.
    limit.WaitFor([&] {
      status = QueryStatus(OpenOwnService(SERVICE_QUERY_STATUS).Get());
      return status.dwCurrentState == SERVICE_STOPPED;
    });
    const auto code = ExitCodeOf(host_process_);
    if (status.dwCurrentState != SERVICE_STOPPED)
      return Fail(Text("the service is in state %1, not stopped",
                       platform::DecimalText(status.dwCurrentState)));
    // Both codes must be 0. The first is what the service told the SCM, the second is how its
    // process ended.
    if (status.dwWin32ExitCode != 0 || code != 0u)
      return Fail(Text("the service stopped with exit code %1 and its host with %2, not 0",
                       platform::DecimalText(status.dwWin32ExitCode),
                       platform::DecimalText(code.value_or(0))));
    return Pass(
        Text("the program ended with %1; the service reported STOPPED with exit code 0, so "
             "no recovery applies",
             platform::DecimalText(kExitCode)));
  });
}

// The dump of a program recycled by its health check, read back from the folder. The host keeps
// the service RUNNING and waits a minute before the program's next start (ProgramRestart): start's
// settle time then passes while the recycle comes 1 s after the running report, only one dump is
// written, and the stop ends the waiting host at once. A host that ended on the recycle instead
// could not be started past that settle time with a check due sooner.
void SelfTest::CheckRecycleDump() {
  static constexpr char kDump[] = "a recycled program leaves a readable dump";
  const std::wstring tag = L"dumped";
  // The start, the dump within the host's allowance for it (under Wine dbghelp takes seconds
  // over a program with the tool's modules), and the stop, which waits for the dump's end.
  constexpr DWORD kLimit = launch::kDumpAllowance + 15000;
  runner_.Run(kDump, kLimit, [&](const Limit& limit) {
    const std::wstring folder = Text("%1\\%2", scratch_.folder, kDumpSubfolder);
    const std::wstring stem = config::ProgramStem(program_);
    ProgramMode failing;
    failing.exit_code = 1;  // the health check, which fails at once every time
    const std::wstring check =
        launch::QuoteArgument(program_) +
        launch::JoinArguments(ProgramArguments(scratch_.folder, L"health", failing, {}));
    Command change;
    change.no_restart = true;  // only the host may start it again here
    // An interval of 1 s and a single allowed failure make the very first health check recycle the
    // program. The cleared values are those that CheckSuccessCode and CheckCommands left behind,
    // and the 60000 ms are the minute during which the host waits.
    change.values = {
        Setting(config::kHealthCommand, 0, check),
        Setting(config::kHealthIntervalSeconds, 1), Setting(config::kHealthFailures, 1),
        Setting(config::kDumpFolder, 0, folder), Setting(config::kProgramRestart, 1),
        Setting(config::kProgramRestartDelay, 60000), Cleared(config::kSuccessExitCodes),
        // The earlier check's commands: the program's end here is the health check's doing.
        Cleared(config::kStopCommand), Cleared(config::kPostStartCommand),
        Cleared(config::kPostStopCommand)};
    ProgramMode mode;
    // The program waits for Ctrl+C, so it stays alive until the health check has it ended and does
    // not end by itself in between.
    mode.ctrl_c = true;
    Configure(mode, tag, change);
    platform::Os().DeleteFileW(ReportPath(scratch_.folder, tag).c_str());
    const std::wstring detail = StartAndWatch(limit);
    const auto report = WaitForReport(limit, tag);
    if (!report) return Fail(NoReport(tag));
    DumpListing listing;
    std::wstring name;
    // Three things end the wait: a dump of this program, a folder that cannot be listed, or the
    // host's end. The name must carry the stem and the reported process id, so a dump of another
    // process in the folder is not taken for this one.
    limit.WaitFor([&] {
      listing = ListProgramDumps(folder, stem);
      for (const auto& found : listing.names)
        if (IsHealthDumpOf(found, stem, report->process_id)) name = found;
      return !name.empty() || listing.error != 0 || HasEnded(host_process_);
    });
    // The stop waits for the dump's end (the host takes it once the recycle is done), and the
    // host's end closes the file.
    const bool host_ran = !HasEnded(host_process_);
    if (host_ran) StopService(limit);
    if (listing.error)
      return Fail(DescribeError(listing.error, Text("cannot list the dump folder %1", folder)));
    if (name.empty()) {
      std::wstring missing = Text("no file %1-YYYY-MM-DDTHHMMSS-pid%2-health.dmp in %3 within %4 s",
                                  stem, platform::DecimalText(report->process_id), folder,
                                  platform::DecimalText(kLimit / 1000));
      if (!listing.names.empty()) missing += Text(" (there: %1)", Joined(listing.names, L", "));
      if (!host_ran)
        missing += Text("; the host ended with exit code %1",
                        platform::DecimalText(ExitCodeOf(host_process_).value_or(0)));
      return Fail(missing);
    }
    const std::wstring file = Text("%1\\%2", folder, name);
    // Read only after the stop, when the file is complete. Looking earlier could find a dump that
    // is listed but only half written.
    const DumpHead head = ReadDumpHead(file);
    // A dump is listed while it is written, and deleted when the host does not finish it.
    if (head.error == ERROR_FILE_NOT_FOUND)
      return Fail(
          Text("%1 was being written and is gone after the stop: the host did not finish "
               "the dump (its event 505 in the Application log says why)",
               file));
    if (head.error)
      return Fail(DescribeError(head.error, Text("could not read %1 (%2)", file, head.step)));
    if (!head.IsMinidump()) {
      // Shows at most the first four bytes in hexadecimal, or the word nothing for an empty file.
      // A proper dump would read 4D 44 4D 50, the letters MDMP.
      std::wstring start;
      for (size_t i = 0; i < head.first_bytes.size() && i < 4; ++i) {
        if (!start.empty()) start += L' ';
        // The cast matters for bytes from 80 up: a signed char would widen to a negative number,
        // and the byte FF would not print as FF.
        start += platform::HexText(static_cast<unsigned char>(head.first_bytes[i]), 2);
      }
      return Fail(Text("%1 is not a minidump: its %2 bytes start with %3, not MDMP", file,
                       platform::DecimalText(head.size),
                       start.empty() ? std::wstring_view(L"nothing") : std::wstring_view(start)));
    }
    return Pass(
        Text("%1: program %2 failed its health check and left %3, a minidump of %4 bytes "
             "with %5 streams",
             detail, platform::DecimalText(report->process_id), name,
             platform::DecimalText(head.size), platform::DecimalText(head.streams)));
  });
}

// The sweep runs before the check is announced, because only its result tells whether there is
// anything to show. A Failure becomes a problem in the list, so it appears as a failed check, and
// the run goes on with its own new scratch.
void SelfTest::RemoveLeftovers() {
  // Nothing is shown when there was nothing to remove.
  LeftoverSweep sweep;
  try {
    // Qualified, because the plain name would call this member again without end.
    sweep = selftest::RemoveLeftovers();
  } catch (const Failure& failure) {
    sweep.problems.push_back(failure.Text);
  }
  if (sweep.removed.empty() && sweep.problems.empty()) return;
  runner_.Run("remove what earlier self-tests left", 1000, [&](const Limit&) {
    if (!sweep.problems.empty()) return Fail(Joined(sweep.problems));
    return Pass(Joined(sweep.removed, L", "));
  });
}

// The checks form a chain and are not independent. Without a host, an install, access to the host
// or a first start, those that build on it are skipped by name. From the first start on, each
// check expects the service as the previous one left it, including the values set so far, so
// moving one means looking again at what it sets, clears and stops.
void SelfTest::RunChecks() {
  RemoveLeftovers();
  if (!CheckHost()) {
    SkipRest({"install a service with the tool's defaults"}, "no usable host");
    return;
  }
  if (!Install()) {
    SkipRest({"what install wrote reads back as written",
              "only the service and administrators can read its Parameters key",
              "the service's account may read and run the host",
              "the service starts and reports RUNNING"},
             "the service could not be installed");
    return;
  }
  CheckReadBack();
  CheckKeyAccess();
  if (!CheckHostAccess()) {
    SkipRest({"the service starts and reports RUNNING"},
             "the service's account may not run the host");
    return;
  }
  const Outcome started =
      runner_.Run("the service starts and reports RUNNING", 20000, [&](const Limit& limit) {
        // Before the start, as an administrator reads it; the checks of the program run read it
        // only after this one passed.
        dry_run_.emplace(RunDry(scratch_.service));
        return Pass(StartAndWatch(limit));
      });
  if (started != Outcome::Pass) {
    runner_.Skip("the remaining checks", "they need a running service");
    return;
  }
  // The first three checks share the run that the start check began: its report and its output are
  // read while the program lives, and the window stop then ends it. Each check after them
  // configures and starts the service anew.
  CheckProgramRun();
  CheckOutput();
  CheckWindowStop();
  CheckConsoleStop();
  CheckOwnEnd();
  CheckProgramRestart();
  CheckSuccessCode();
  CheckCommands();
  CheckRecycleDump();
}

void SelfTest::CleanUp() {
  // Gives up the watch on the host before the removal, so that this run holds no handle on a
  // process of the service it is about to remove.
  host_process_.Reset();
  if (!created_) return;
  if (command_.keep) {
    // Lists what is really there, not what was planned, so an install that broke off half way
    // names only the things it got to. With JSON output nothing is printed here; Selftest adds the
    // same list through Kept.
    const auto left = WhatIsLeft(scratch_);
    if (!command_.json)
      for (const auto& thing : left) OutLine(Text("Kept: %1", thing));
    if (!command_.json)
      OutLine(Text("vexKeplowctl remove %1 removes the service; delete the folder yourself.",
                   scratch_.service));
    return;
  }
  runner_.Run("remove everything the self-test created", 30000, [&](const Limit& limit) {
    // One removal at a time: a closing console's handler may be running its own.
    std::vector<std::wstring> problems;
    // Half of the limit goes to the removal, 15000 of the 30000 ms, and the rest stays for the
    // read-back below.
    RunRemoval([&] { problems = RemoveScratch(scratch_, limit.Milliseconds() / 2); });
    // Checked independently of what the removal reported: a thing still found fails the check even
    // if no removal step complained.
    const auto left = WhatIsLeft(scratch_);
    for (const auto& thing : left) problems.push_back(Text("left: %1", thing));
    if (!problems.empty()) return Fail(Joined(problems));
    return Pass(
        Text("read back: the service, its Parameters key, its event source and %1 are "
             "gone",
             scratch_.folder));
  }, false);
}

// Looks again at what is left each time it is called. The array is empty without --keep and when
// the run ended before Install made anything.
json::Value SelfTest::Kept() const {
  json::Value kept = json::Value::MakeArray();
  if (command_.keep && created_)
    for (const auto& thing : WhatIsLeft(scratch_)) kept.Append(thing);
  return kept;
}

}  // namespace

// Returns 0 when no check failed and 1 when one did. A prompt without elevation gives
// ERROR_ACCESS_DENIED and an interrupted run ERROR_CANCELLED; an error outside the checks leaves
// as an exception.
int Selftest(const Command& command) {
  // Only a definite yes goes on. The test comes before the scratch is named and the guard is set,
  // so a refused run has nothing to clean up.
  if (platform::ProcessIsElevated() != true) {
    ErrLine(
        Text("vexKeplowctl: selftest installs a temporary service and needs an elevated "
             "prompt (Run as administrator); nothing was installed"));
    return ERROR_ACCESS_DENIED;
  }
  // Declared before the runner and the test, so it is destroyed after them and stays in force
  // through the checks and the removal.
  InterruptionGuard guard;
  CheckRunner runner(command.json);
  SelfTest test(command, runner);
  bool interrupted = false;
  // Whatever ends the checks, the removal runs; an error outside every check is the tool's
  // exit code once the removal is done.
  std::exception_ptr error;
  // The interruption is caught separately because it is the user's wish, not an error: it sets a
  // flag and the removal follows as usual. Other exceptions are stored, not handled, so that they
  // too wait until the removal is done.
  try {
    test.RunChecks();
  } catch (const Interrupted&) {
    interrupted = true;
  } catch (...) {
    error = std::current_exception();
  }
  try {
    test.CleanUp();
  } catch (...) {
    // The first error is kept, as it is usually the cause; one from the removal counts only when
    // the checks raised none.
    if (!error) error = std::current_exception();
  }
  std::vector<std::pair<std::wstring, json::Value>> extra;
  if (command.keep) extra.emplace_back(L"kept", test.Kept());
  // Comes before the stored error is thrown again, so the results gathered so far are written even
  // when the run ends with an exception.
  runner.Finish(extra);
  if (error) std::rethrow_exception(error);
  // An interruption outranks failed checks: a run cut short gives ERROR_CANCELLED even if a check
  // had failed before it.
  if (interrupted) return ERROR_CANCELLED;
  return runner.AnyFailed() ? 1 : 0;
}

}  // namespace ctl
