// vexKeplowctl.exe run as an administrator runs it, against the test prefix's real SCM and
// registry: what it installs is what the program receives, what show prints is what is stored,
// and every failure names its cause.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "ctl/cli/command.h"
#include "e2e/ctl_run.h"
#include "e2e/test_service.h"
#include "launch/argument_quoting.h"
#include "config/optional_values.h"
#include "testing/child_script.h"
#include "testing/json_reader.h"
#include "testing/registry_probe.h"

namespace {

using e2e::UniqueScHandle;
using testing_support::KeyExists;

// The path has no root key: the registry calls in these tests open it under HKEY_LOCAL_MACHINE. A
// service's own key is this path without the last part.
std::wstring ParametersKey(const std::wstring& name) {
  return L"SYSTEM\\CurrentControlSet\\Services\\" + name + L"\\Parameters";
}

using e2e::Ctl;
using e2e::CtlRun;
using e2e::CtlStart;

// A plain, case-sensitive substring search. An empty part is found in any text, so an expectation
// has to name real text to prove something.
bool Has(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}

// The service's own state through the SCM; 0 when it does not exist.
UniqueScHandle OpenExisting(const std::wstring& name, DWORD access) {
  // The manager handle closes on return; the service handle stays valid without it. A failed open
  // gives an empty handle, which callers test as a bool before they use it.
  UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  return UniqueScHandle(OpenServiceW(manager.Get(), name.c_str(), access));
}

std::wstring BinaryPathOf(const std::wstring& name) {
  UniqueScHandle service = OpenExisting(name, SERVICE_QUERY_CONFIG);
  DWORD needed = 0;
  // Called without a buffer, this is expected to fail; it is made for the size it leaves in
  // needed.
  QueryServiceConfigW(service.Get(), nullptr, 0, &needed);
  // The extra bytes keep the buffer from being empty when the service could not be opened and
  // needed is still 0. The second query then fails too, and the result is an empty path.
  std::vector<BYTE> buffer(needed + 16);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(service.Get(), config, static_cast<DWORD>(buffer.size()), &needed))
    return {};
  // The pointer leads into buffer, so the text is copied into the returned string before the
  // buffer goes.
  return config->lpBinaryPathName;
}

// A Parameters value as stored: its type and data (text or number as text); type 0 if missing.
struct Stored {
  // Type 0 is REG_NONE, which the tests take as "no such value". Comparing the type is how they
  // tell a removed value from one stored as empty text.
  DWORD type = 0;
  std::wstring text;
};
Stored ReadStored(const std::wstring& name, const std::wstring& value) {
  Stored stored;
  std::vector<BYTE> data(4096);
  // One wchar_t is held back from the size passed on. As the vector starts zero-filled, the text
  // is terminated even when the data uses the whole size.
  DWORD size = static_cast<DWORD>(data.size() - sizeof(wchar_t));
  // RRF_NOEXPAND returns a REG_EXPAND_SZ value with its %NAME% parts as stored. On failure a fresh
  // Stored is returned, so a value too big for the buffer looks the same as a missing one.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, ParametersKey(name).c_str(), value.c_str(),
                   RRF_RT_ANY | RRF_NOEXPAND, &stored.type, data.data(), &size) != ERROR_SUCCESS)
    return {};
  // A REG_DWORD becomes decimal text, such as "2000". Other types are read up to the first NUL, so
  // a REG_MULTI_SZ would give just its first string; ReadStrings below reads the whole list.
  stored.text = stored.type == REG_DWORD ? std::to_wstring(*reinterpret_cast<DWORD*>(data.data()))
                                         : reinterpret_cast<const wchar_t*>(data.data());
  return stored;
}

// A service name for vexKeplowctl to install; whatever is left of it goes when the test ends.
class CtlService {
 public:
  // Picks a name and creates nothing; the test installs the service itself. Several objects may
  // share a stem, because UniqueName makes the names differ.
  explicit CtlService(const std::wstring& stem) : name_(testing_support::UniqueName(stem)) {}
  ~CtlService() {
    // Empty when the test has already removed the service or never installed it; then there is no
    // process to end and nothing to delete.
    UniqueScHandle service = OpenExisting(name_, SERVICE_ALL_ACCESS);
    if (service) {
      SERVICE_STATUS_PROCESS status = {};
      DWORD needed = 0;
      // The process id has to be read before the stop is sent, because a stopped service no longer
      // has one.
      QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                           sizeof status, &needed);
      // A service that is not running reports process id 0, which cannot be opened, so the stop is
      // skipped and the service is deleted at once. The handle is opened before the stop so that
      // there is something to wait on.
      if (HANDLE host = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status.dwProcessId)) {
        SERVICE_STATUS ignored = {};
        ControlService(service.Get(), SERVICE_CONTROL_STOP, &ignored);
        // The host gets 15 s to stop in order, which also lets it end its program. After that it
        // is terminated, so that a hanging test service does not outlive the test.
        if (WaitForSingleObject(host, 15000) != WAIT_OBJECT_0) TerminateProcess(host, 1);
        CloseHandle(host);
      }
      DeleteService(service.Get());
    }
    // Stands outside the branch above, so that a Parameters key goes even when its service does
    // not exist, as after an install that got only part of the way.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, ParametersKey(name_).c_str());
  }
  const std::wstring& Name() const { return name_; }

 private:
  std::wstring name_;
};

// The arguments a program receives, split by CommandLineToArgvW from its whole command line.
std::vector<std::wstring> SplitCommandLine(const std::wstring& command_line) {
  // Set by CommandLineToArgvW to the number of strings, the program's name included, so index 0 of
  // the result is the program and its arguments start at 1.
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(command_line.c_str(), &count);
  // The strings are copied here because the pointers and their text share one block, which the
  // single LocalFree below releases.
  std::vector<std::wstring> arguments(argv, argv + count);
  LocalFree(argv);
  return arguments;
}

// The child's report, once it has written it (the host reports running as soon as the program
// is created, which may be before the program has run a line).
e2e::ReportedChild AwaitReport(const std::wstring& path) {
  // Up to 150 reads with 100 ms between them, so about 15 s for a program that is slow to come up.
  for (int i = 0; i < 150; ++i) {
    e2e::ReportedChild child = e2e::ReadChildReport(path);
    // Both fields must be there: a read that meets a half-written report is thrown away and made
    // again.
    if (child.id != 0 && !child.command_line.empty()) return child;
    Sleep(100);
  }
  // The wait ran out. The caller sees this as process id 0, so a test that needs the report must
  // check the id first.
  return {};
}

// Follows one service through install, start, show, status and remove. The child's own report of
// its command line is the measure: what the tool stored and what show foresees are both compared
// with what the program received.
TEST(CtlE2E, InstalledProgramReceivesExactlyTheArgumentsAndShowPrintsWhatIsStored) {
  CtlService service(L"ctl-args");
  const std::wstring report = testing_support::UniqueTempPath(L"ctl-report");
  // Each entry strains the quoting in its own way: blanks, a tab, quotes, backslashes before a
  // quote or at the end, an empty argument, non-ASCII text. A plain last entry shows whether an
  // earlier one swallowed what follows it.
  const std::vector<std::wstring> hard = {L"two words",
                                          L"say \"hi\"",
                                          L"back\\\\\"quote",
                                          L"C:\\trailing\\",
                                          L"",
                                          L"h\u00e9llo w\u00f6rld \u2713",
                                          L"\\\\server\\share",
                                          L"a\\b c\\",
                                          L"tab\there",
                                          L"\"",
                                          L"end"};
  // Options before "--" are the tool's; what follows is the program and its arguments. The four
  // words --windows, 1, --report and the path come before the hard ones, which therefore start at
  // index 5 of the received command line.
  std::vector<std::wstring> install = {L"install",
                                       service.Name(),
                                       L"--start",
                                       L"demand",
                                       L"--stop-timeout",
                                       L"2000",
                                       L"--description",
                                       L"ctl e2e",
                                       L"--",
                                       testing_support::TestChildPath(),
                                       L"--windows",
                                       L"1",
                                       L"--report",
                                       report};
  install.insert(install.end(), hard.begin(), hard.end());
  const CtlRun installed = Ctl(install);
  ASSERT_EQ(installed.code, 0u) << installed.err;

  const CtlRun started = CtlStart(service.Name());
  ASSERT_EQ(started.code, 0u) << started.err;
  EXPECT_TRUE(Has(started.out, L"is running")) << started.out;
  const e2e::ReportedChild child = AwaitReport(report);
  // Must stop the test on failure: without a report the command line is empty, and the indexing
  // below would have nothing to compare.
  ASSERT_NE(child.id, 0u) << "the program wrote no report";
  const auto received = SplitCommandLine(child.command_line);
  // The program, its 4 leading arguments and the 11 hard ones make 16. Checking the count first
  // keeps received[5 + i] in range and catches an argument that was split, joined or dropped.
  ASSERT_EQ(received.size(), 5 + hard.size()) << child.command_line;
  EXPECT_EQ(received[0], testing_support::TestChildPath());
  for (size_t i = 0; i < hard.size(); ++i)
    EXPECT_EQ(received[5 + i], hard[i]) << "argument " << i << " of " << child.command_line;

  // show prints the binary path and every Parameters value as stored, and the dry run foresees
  // the arguments the program received.
  const CtlRun shown = Ctl({L"show", service.Name()});
  ASSERT_EQ(shown.code, 0u) << shown.err;
  const std::wstring binary = BinaryPathOf(service.Name());
  // The host's path is stored in quotes and with nothing after it: the program and its options are
  // in the Parameters key, not on the host's command line.
  EXPECT_EQ(binary, L"\"" + testing_support::HostPath() + L"\"");
  // The newline at the end is part of the check: it proves that the line stops after the path. The
  // column of blanks is compared exactly too, so a change of show's layout has to be made here as
  // well.
  EXPECT_TRUE(Has(shown.out, L"Binary path          " + binary + L"\n")) << shown.out;
  EXPECT_TRUE(Has(shown.out, L"this vexKeplow.exe")) << shown.out;
  const Stored application = ReadStored(service.Name(), L"Application");
  EXPECT_EQ(application.type, static_cast<DWORD>(REG_SZ));
  // The text comes from the registry through ReadStored, not from the install arguments, so this
  // compares show with what is really stored.
  EXPECT_TRUE(Has(shown.out, L"Application        REG_SZ        " + application.text + L"\n"))
      << shown.out;
  EXPECT_TRUE(Has(shown.out, L"StopTimeout        REG_DWORD     2000\n")) << shown.out;
  EXPECT_TRUE(Has(shown.out, L"ctl e2e")) << shown.out;
  // The dry run counts from 1 after the program, so its numbers match the received indexes: the
  // empty argument, hard[4], is "Argument 9". The brackets make it visible as [] and show where
  // blanks begin and end.
  for (size_t i = 0; i < hard.size(); ++i)
    EXPECT_TRUE(Has(shown.out, L"Argument " + std::to_wstring(5 + i) + L" ") &&
                Has(shown.out, L"[" + hard[i] + L"]\n"))
        << "argument " << i << "\n"
        << shown.out;
  EXPECT_TRUE(Has(shown.out, L"No problems found.")) << shown.out;

  // status names the host and the program it runs.
  const CtlRun status = Ctl({L"status", service.Name()});
  EXPECT_EQ(status.code, 0u) << status.err;
  EXPECT_TRUE(Has(status.out, L"RUNNING")) << status.out;
  // The id comes from the child's own report, so status must have found the real program and not
  // just its host.
  EXPECT_TRUE(Has(status.out, L"Program      process " + std::to_wstring(child.id))) << status.out;

  // The service is still running here: remove has to stop it first, which the check on the child's
  // process below confirms.
  const CtlRun removed = Ctl({L"remove", service.Name()});
  EXPECT_EQ(removed.code, 0u) << removed.err;
  EXPECT_TRUE(e2e::ProcessGone(child.id, 5000)) << "the program outlived its service";
  EXPECT_FALSE(OpenExisting(service.Name(), SERVICE_QUERY_STATUS));
  // Depends on the line above: it reads the error left by the failed open, so no other Windows
  // call may come between the two.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  // The SCM no longer knows the service, and its settings have to be gone with it; a key left
  // behind could feed a later service of the same name.
  EXPECT_FALSE(KeyExists(ParametersKey(service.Name())));
  DeleteFileW(report.c_str());
}

TEST(CtlE2E, StopAndRestartWaitForTheirState) {
  CtlService service(L"ctl-restart");
  const std::wstring report = testing_support::UniqueTempPath(L"ctl-report");
  ASSERT_EQ(Ctl({L"install", service.Name(), L"--start", L"demand", L"--",
                 testing_support::TestChildPath(), L"--windows", L"1", L"--report", report})
                .code,
            0u);
  EXPECT_EQ(CtlStart(service.Name()).code, 0u);
  // The process id of the first run, kept so that the restart can be seen as a new process and the
  // old one checked for its end.
  const DWORD first = AwaitReport(report).id;
  const CtlRun restarted = Ctl({L"restart", service.Name()});
  EXPECT_EQ(restarted.code, 0u) << restarted.err;
  // A restart reports both halves, the stop and then the start, in the output of one command.
  EXPECT_TRUE(Has(restarted.out, L"is stopped") && Has(restarted.out, L"is running"))
      << restarted.out;
  EXPECT_TRUE(e2e::ProcessGone(first, 5000));
  DWORD second = first;
  // Both runs write to the same report path, so until the new program has written its own, the
  // file still gives the first id. Reads are repeated until the id changes, up to 100 times with
  // 50 ms between them.
  for (int i = 0; i < 100 && second == first; ++i, Sleep(50)) second = AwaitReport(report).id;
  EXPECT_NE(second, first);
  const CtlRun stopped = Ctl({L"stop", service.Name()});
  EXPECT_EQ(stopped.code, 0u) << stopped.err;
  EXPECT_TRUE(e2e::ProcessGone(second, 5000));
  const CtlRun status = Ctl({L"status", service.Name()});
  EXPECT_TRUE(Has(status.out, L"STOPPED")) << status.out;
  const CtlRun again = Ctl({L"stop", service.Name()});  // nothing to stop is no error
  EXPECT_EQ(again.code, 0u) << again.err;
  EXPECT_TRUE(Has(again.out, L"is not running")) << again.out;
  DeleteFileW(report.c_str());
}

TEST(CtlE2E, StartOfAMissingProgramFailsAndNamesTheCause) {
  CtlService service(L"ctl-missing");
  const std::wstring missing = L"C:\\no such folder\\app.exe";
  const CtlRun installed =
      Ctl({L"install", service.Name(), L"--start", L"demand", L"--", missing, L"--x"});
  // A missing program does not fail the install: the exit code is 0 and the path is named in a
  // warning. The failure belongs to the start.
  ASSERT_EQ(installed.code, 0u) << installed.err;
  EXPECT_TRUE(Has(installed.err, L"warning") && Has(installed.err, missing)) << installed.err;
  const CtlRun started = CtlStart(service.Name());
  EXPECT_EQ(started.code, static_cast<DWORD>(ERROR_PROCESS_ABORTED)) << started.err;
  // Either the host's own exit code was read, or (gone too soon) the dry run's cause is given.
  const bool exit_code_read = Has(started.err, L"exit code 2: the program cannot be started");
  // The second way counts only with both parts: the note that the host was gone too soon, and the
  // missing path, which tells the administrator what to mend.
  const bool cause_foreseen = Has(started.err, L"too soon") && Has(started.err, missing);
  EXPECT_TRUE(exit_code_read || cause_foreseen) << started.err;
  // The error line starts with the tool's and the service's names, so it can be understood when it
  // turns up alone in a log.
  EXPECT_TRUE(Has(started.err, L"vexKeplowctl: " + service.Name() + L": ")) << started.err;
}

// A program that writes a line and ends at once after the host reported running: the start
// fails with its exit code after its output's last lines, and status says what happened.
TEST(CtlE2E, AProgramThatEndsAtOnceFailsTheStartAndStatusSaysItEndedByItself) {
  // Exit code 0 is tried as well as 1: a program that ends by itself right after the start makes
  // the start fail even when it reports success.
  for (const wchar_t* code : {L"1", L"0"}) {
    CtlService service(L"ctl-ends");
    const std::wstring log = testing_support::UniqueTempPath(L"ctl-ends-out");
    // The child prints one line to each stream and ends at once. Only --output-file is given, and
    // both "out 1" and "err 1" are expected from that one file below.
    ASSERT_EQ(Ctl({L"install", service.Name(), L"--start", L"demand", L"--output-file", log, L"--",
                   testing_support::TestChildPath(), L"--print", L"1", L"--exit-after", L"0",
                   L"--exit-code", code})
                  .code,
              0u);
    const CtlRun started = CtlStart(service.Name());
    EXPECT_EQ(started.code, static_cast<DWORD>(ERROR_PROCESS_ABORTED)) << started.err;
    // Each quoted line is indented by two blanks, and the order is that of the file. The path in
    // the heading tells the reader where the rest of the output is.
    EXPECT_TRUE(Has(started.err, L"Last lines of " + log + L":\n  out 1\n  err 1\n"))
        << started.err;
    // Seen after running (the usual way), or, in a rare race, as an end during the start.
    EXPECT_TRUE(Has(started.err, L"with exit code " + std::wstring(code)) ||
                Has(started.err, L"exit code " + std::wstring(code) + L": the program"))
        << started.err;
    // The start must not claim success before the failure is noticed, so the word of a running
    // service may not be on standard output at all.
    EXPECT_FALSE(Has(started.out, L"is running")) << started.out;

    const CtlRun status = Ctl({L"status", service.Name()});
    EXPECT_EQ(status.code, 0u) << status.err;
    // An end the program chose itself is not a stop that was asked for, and status must keep the
    // two apart even for exit code 0.
    EXPECT_FALSE(Has(status.out, L"stopped normally")) << status.out;
    EXPECT_TRUE(Has(status.out, L"Exit code    " + std::wstring(code) +
                                    L": the program ended by itself with this code"))
        << status.out;
    DeleteFileW(log.c_str());
  }
}

// Each case stores one faulty configuration and expects show to name it. The command itself
// succeeds each time: warnings are findings about the service, not failures of show.
TEST(CtlE2E, ShowWarnsOfEachTrap) {
  struct Case {
    const wchar_t* what;
    std::wstring application;  // "" leaves Application out
    const wchar_t* value;      // an optional value stored as text, or nullptr
    std::wstring warning;
  };
  const std::wstring child = testing_support::TestChildPath();
  const Case cases[] = {
      {L"unquoted path with a blank", L"C:\\Program Files\\App\\app.exe --port 80", nullptr,
       L"Windows tries the file C:\\Program.exe"},
      {L"missing file", L"\"C:\\nowhere\\app.exe\" --x", nullptr,
       L"C:\\nowhere\\app.exe does not exist"},
      {L"relative path", L"app.exe --x", nullptr, L"is relative"},
      {L"optional value of the wrong type", L"\"" + child + L"\"", L"StopTimeout",
       L"StopTimeout must be REG_DWORD from 100 to 600000"},
  };
  for (const Case& c : cases) {
    e2e::TestService service(L"ctl-warn");
    // The value goes in through TestService instead of the tool's install, so show meets the
    // configuration exactly as written here.
    service.SetApplication(c.application);
    // 3000 would be a valid number of milliseconds, between 100 and 600000. It is stored as text,
    // so the type alone draws the warning.
    if (c.value) service.SetText(c.value, L"3000");
    const CtlRun shown = Ctl({L"show", service.Name()});
    EXPECT_EQ(shown.code, 0u) << c.what << "\n" << shown.err;
    EXPECT_TRUE(Has(shown.out, L"WARNING: ") && Has(shown.out, c.warning)) << c.what << "\n"
                                                                           << shown.out;
  }
  {
    e2e::TestService service(L"ctl-warn");
    const DWORD number = 5;
    // A number where a string is expected. TestService writes the raw data with the given type, so
    // Application exists but cannot be read as a command line.
    service.SetApplicationData(REG_DWORD, &number, sizeof number);
    const CtlRun shown = Ctl({L"show", service.Name()});
    EXPECT_TRUE(Has(shown.out, L"WARNING: the Application value is empty or not a string"))
        << shown.out;
  }
  {
    // Values that each read well but do not work together.
    e2e::TestService service(L"ctl-warn");
    service.SetApplication(L"\"" + child + L"\"");
    // The switch has a valid type and value; what is wrong is that neither OutputFile nor
    // ErrorFile is there to take the time stamps.
    service.SetNumber(L"OutputTimestamps", 1);
    const CtlRun shown = Ctl({L"show", service.Name()});
    EXPECT_TRUE(Has(shown.out, L"WARNING: OutputTimestamps is set without OutputFile or "
                               L"ErrorFile: the host ends with 13"))
        << shown.out;
  }
}

// A service whose binary is not a vexKeplow.exe: show warns, list leaves it out.
class ForeignService {
 public:
  ForeignService() : name_(testing_support::UniqueName(L"ctl-foreign")) {
    // Needed just for the creation. It closes at the end of the constructor, while service_ keeps
    // its own handle for the object's life.
    UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    const std::wstring binary = L"\"" + testing_support::TestChildPath() + L"\"";
    // The binary is the test child, which is good enough because the service is never started
    // here: list and show read its configuration and state.
    service_.Reset(CreateServiceW(manager.Get(), name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                  SERVICE_ERROR_NORMAL, binary.c_str(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr));
    EXPECT_TRUE(service_) << GetLastError();
  }
  // Marks the service for deletion. The SCM drops it once the last handle is closed, which happens
  // when service_ is destroyed right after this body.
  ~ForeignService() { DeleteService(service_.Get()); }
  const std::wstring& Name() const { return name_; }

 private:
  std::wstring name_;
  UniqueScHandle service_;
};

TEST(CtlE2E, ListShowsTheServicesOfTheHostOnly) {
  // Non-ASCII in a service's name survives the SCM, the registry and the redirected output.
  CtlService first(L"ctl-list-\u00e9\u4e2d"), second(L"ctl-list");
  ForeignService foreign;
  // Never started, so list must show it as STOPPED, with the program's arguments after its path.
  ASSERT_EQ(Ctl({L"install", first.Name(), L"--start", L"demand", L"--",
                 testing_support::TestChildPath(), L"--exit-code", L"3"})
                .code,
            0u);
  ASSERT_EQ(Ctl({L"install", second.Name(), L"--start", L"disabled", L"--",
                 testing_support::TestChildPath()})
                .code,
            0u);
  const CtlRun listed = Ctl({L"list"});
  EXPECT_EQ(listed.code, 0u) << listed.err;
  // Finding the word at position 0 means that the output starts with the heading, so the row loop
  // below may skip its first line.
  EXPECT_EQ(listed.out.rfind(L"NAME", 0), 0u) << listed.out;
  EXPECT_TRUE(Has(listed.out, first.Name() + L"  STOPPED  " + testing_support::TestChildPath() +
                                  L" --exit-code 3\n"))
      << listed.out;
  // The blank after the name makes this match the whole name and not the beginning of a longer
  // one.
  EXPECT_TRUE(Has(listed.out, second.Name() + L" ")) << listed.out;
  EXPECT_FALSE(Has(listed.out, foreign.Name())) << listed.out;
  // Every row is a service whose binary is a vexKeplow.exe.
  size_t rows = 0;
  // Starts after the heading and moves to the character after each newline. The last row ends with
  // a newline too, so the position then equals the size and the loop stops.
  for (size_t at = listed.out.find(L'\n') + 1; at < listed.out.size();
       at = listed.out.find(L'\n', at) + 1) {
    // The name ends at the row's first blank, so this reading holds for service names without
    // blanks.
    const std::wstring name = listed.out.substr(at, listed.out.find(L' ', at) - at);
    // Asks the SCM directly, so the tool's own idea of which services belong to the host is
    // checked from outside.
    const std::wstring binary = BinaryPathOf(name);
    EXPECT_TRUE(Has(binary, L"\\vexKeplow.exe")) << name << ": " << binary;
    ++rows;
  }
  // At least the two installed above. It is no exact count, because other services of the host may
  // exist in the same SCM.
  EXPECT_GE(rows, 2u);

  const CtlRun shown = Ctl({L"show", foreign.Name()});
  EXPECT_TRUE(Has(shown.out, L"WARNING: the binary path is not a vexKeplow.exe")) << shown.out;
}

TEST(CtlE2E, SetChangesAndRemovesValues) {
  CtlService service(L"ctl-set");
  // Starts with two optional values: one is changed below and the other cleared, so both effects
  // of set are seen on values that were really there.
  ASSERT_EQ(Ctl({L"install", service.Name(), L"--start", L"demand", L"--stop-timeout", L"3000",
                 L"--working-directory", L"C:\\windows", L"--", testing_support::TestChildPath()})
                .code,
            0u);
  EXPECT_EQ(ReadStored(service.Name(), L"StopTimeout").text, L"3000");

  // One command changes a number, turns on a switch, clears a value, renames the service and
  // replaces the program with its arguments.
  const CtlRun set = Ctl({L"set", service.Name(), L"--stop-timeout", L"4000", L"--stop-ctrl-c",
                          L"--clear", L"working-directory", L"--display-name", L"Renamed", L"--",
                          testing_support::TestChildPath(), L"new arg"});
  ASSERT_EQ(set.code, 0u) << set.err;
  EXPECT_EQ(ReadStored(service.Name(), L"StopTimeout").text, L"4000");
  EXPECT_EQ(ReadStored(service.Name(), L"StopCtrlC").text, L"1");
  EXPECT_EQ(ReadStored(service.Name(), L"WorkingDirectory").type, 0u) << "not removed";
  // Application holds a whole command line. The program is in quotes, and "new arg" needs them for
  // its blank, or the program would receive two arguments.
  EXPECT_EQ(ReadStored(service.Name(), L"Application").text,
            L"\"" + testing_support::TestChildPath() + L"\" \"new arg\"");
  const CtlRun shown = Ctl({L"show", service.Name()});
  EXPECT_TRUE(Has(shown.out, L"Display name         Renamed\n")) << shown.out;

  // 5 is below the least value of 100. The refusal names the range, and the value from the
  // previous set must still be there afterwards.
  const CtlRun out_of_range = Ctl({L"set", service.Name(), L"--stop-timeout", L"5"});
  EXPECT_EQ(out_of_range.code, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(Has(out_of_range.err, L"from 100 to 600000")) << out_of_range.err;
  EXPECT_EQ(ReadStored(service.Name(), L"StopTimeout").text, L"4000") << "written anyway";
}

TEST(CtlE2E, ErrorsNameTheServiceTheCauseAndExitWithTheCode) {
  CtlService existing(L"ctl-exists");
  // Needed for the case that installs a name already taken, which must give ERROR_SERVICE_EXISTS
  // instead of changing this service.
  ASSERT_EQ(Ctl({L"install", existing.Name(), L"--start", L"demand", L"--",
                 testing_support::TestChildPath()})
                .code,
            0u);
  // Must stay without a service throughout, since several cases depend on it being unknown and one
  // tries to install it without a program.
  const std::wstring unknown = testing_support::UniqueName(L"ctl-unknown");
  struct Case {
    std::vector<std::wstring> arguments;
    DWORD code;
    std::wstring error;
  };
  const Case cases[] = {
      {{L"show", unknown}, ERROR_SERVICE_DOES_NOT_EXIST, L"vexKeplowctl: " + unknown + L": "},
      {{L"start", unknown}, ERROR_SERVICE_DOES_NOT_EXIST, L"(1060)"},
      {{L"remove", unknown}, ERROR_SERVICE_DOES_NOT_EXIST, L"(1060)"},
      {{L"install", existing.Name(), L"--", testing_support::TestChildPath()},
       ERROR_SERVICE_EXISTS,
       L"vexKeplowctl: " + existing.Name() + L": "},
      {{L"install", unknown}, ERROR_INVALID_PARAMETER, L"the program is missing"},
      {{L"start"}, ERROR_INVALID_PARAMETER, L"the service name is missing"},
      {{L"show", unknown, L"--bogus"}, ERROR_INVALID_PARAMETER, L"unknown option --bogus"},
      {{L"frobnicate"}, ERROR_INVALID_PARAMETER, L"--help"},
      {{}, ERROR_INVALID_PARAMETER, L"--help"},
  };
  // The exit code is the Windows error itself: ERROR_SERVICE_DOES_NOT_EXIST is 1060, the number
  // that two of the messages show in brackets.
  for (const Case& c : cases) {
    const CtlRun run = Ctl(c.arguments);
    const std::wstring shown = c.arguments.empty() ? L"" : c.arguments[0];
    EXPECT_EQ(run.code, c.code) << shown << "\n" << run.err;
    EXPECT_TRUE(Has(run.err, c.error)) << shown << "\n" << run.err;
    // Exactly one newline means one line per failure. A script can read it whole, and standard
    // output stays empty, so no half result is taken for an answer.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), L'\n'), 1) << "one line: " << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  EXPECT_FALSE(OpenExisting(unknown, SERVICE_QUERY_STATUS)) << "a failed install left a service";
}

// The service's pre-shutdown time-out as the SCM stores it; 0 when it cannot be read.
DWORD PreshutdownTimeoutOf(const std::wstring& name) {
  UniqueScHandle service = OpenExisting(name, SERVICE_QUERY_CONFIG);
  SERVICE_PRESHUTDOWN_INFO info = {};
  DWORD needed = 0;
  if (!QueryServiceConfig2W(service.Get(), SERVICE_CONFIG_PRESHUTDOWN_INFO,
                            reinterpret_cast<BYTE*>(&info), sizeof info, &needed))
    return 0;
  return info.dwPreshutdownTimeout;
}

// The worst-case stop (each wait of StopTimeout, 1 s for the forced end, 1 s for the drain of
// captured output) plus the tool's margin of 5 s.
constexpr DWORD Allowance(DWORD waits, DWORD stop_timeout, bool output = false) {
  // In milliseconds. With 3 waits of 5000 and no captured output: 15000 + 1000 + 5000 = 21000. The
  // forced end is counted once, however many waits there are.
  return waits * stop_timeout + 1000 + (output ? 1000 : 0) + 5000;
}

TEST(CtlE2E, InstallSizesThePreshutdownTimeoutAndSetKeepsItInStep) {
  CtlService sized(L"ctl-preshutdown"), given(L"ctl-preshutdown"), off(L"ctl-preshutdown"),
      zero(L"ctl-preshutdown");
  const std::wstring child = testing_support::TestChildPath();
  // No stop options are given, so the values read below are the ones install writes by default.
  ASSERT_EQ(Ctl({L"install", sized.Name(), L"--start", L"demand", L"--", child}).code, 0u);
  EXPECT_EQ(ReadStored(sized.Name(), L"StopOnPreshutdown").text, L"1");
  EXPECT_EQ(ReadStored(sized.Name(), L"StopCtrlC").text, L"1");
  EXPECT_EQ(ReadStored(sized.Name(), L"StopProcessTree").text, L"1");
  // 3 x 5000 + 1000 + 5000 = 21000 ms.
  EXPECT_EQ(PreshutdownTimeoutOf(sized.Name()), Allowance(3, 5000));  // StopCtrlC: 3 waits

  // Stop values change: the computed time-out follows them.
  CtlRun set = Ctl({L"set", sized.Name(), L"--stop-timeout", L"8000", L"--stop-ctrl-c"});
  ASSERT_EQ(set.code, 0u) << set.err;
  // The third wait comes from StopCtrlC, so the new StopTimeout counts three times: 3 x 8000 +
  // 1000 + 5000 = 30000 ms.
  EXPECT_EQ(PreshutdownTimeoutOf(sized.Name()), Allowance(3, 8000));
  set = Ctl({L"set", sized.Name(), L"--output-file", L"C:\\windows\\temp\\ctl-out.txt"});
  // Captured output adds 1000 ms for its drain, which makes 31000 ms, although no stop option is
  // on this command line.
  EXPECT_EQ(PreshutdownTimeoutOf(sized.Name()), Allowance(3, 8000, true));
  EXPECT_FALSE(Has(set.err, L"pre-shutdown")) << set.err;
  // The stop command's own wait (and 1 s to end it), then the post-stop command's time (and
  // 1 s to end it), count too; cleared, they count no more.
  const std::wstring command = L"\"" + child + L"\" --exit-after 0";
  set = Ctl({L"set", sized.Name(), L"--stop-command", command});
  ASSERT_EQ(set.code, 0u) << set.err;
  // The stop command is a fourth wait of StopTimeout, with 1000 ms more to end it: 4 x 8000 + 1000
  // + 1000 + 5000 = 39000, and 1000 on top make 40000 ms.
  EXPECT_EQ(PreshutdownTimeoutOf(sized.Name()), Allowance(4, 8000, true) + 1000);
  set = Ctl({L"set", sized.Name(), L"--post-stop-command", command, L"--hook-timeout", L"10"});
  ASSERT_EQ(set.code, 0u) << set.err;
  // The hook time-out of 10 is in seconds: 10000 ms for the post-stop command and 1000 ms to end
  // it raise the 40000 to 51000 ms.
  EXPECT_EQ(PreshutdownTimeoutOf(sized.Name()), Allowance(4, 8000, true) + 1000 + 11000);
  set = Ctl({L"set", sized.Name(), L"--clear", L"stop-command", L"--clear", L"post-stop-command",
             L"--clear", L"hook-timeout"});
  ASSERT_EQ(set.code, 0u) << set.err;
  // Back to the 31000 ms from before the two commands, so clearing them takes away the whole of
  // what they added.
  EXPECT_EQ(PreshutdownTimeoutOf(sized.Name()), Allowance(3, 8000, true));

  // An explicit time-out is kept when the values change; one shorter than the worst case warns.
  set = Ctl({L"set", sized.Name(), L"--preshutdown-timeout", L"20000"});
  EXPECT_EQ(set.code, 0u) << set.err;
  EXPECT_EQ(PreshutdownTimeoutOf(sized.Name()), 20000u);
  // The worst case leaves out the tool's margin: 3 x 8000 + 1000 for the forced end + 1000 for the
  // drain = 26000 ms. The margin belongs to the computed time-out, not to the stop.
  EXPECT_TRUE(Has(set.err, L"warning: the pre-shutdown time-out 20000 ms is shorter than the "
                           L"worst-case stop of 26000 ms"))
      << set.err;
  set = Ctl({L"set", sized.Name(), L"--stop-timeout", L"1000"});
  EXPECT_EQ(PreshutdownTimeoutOf(sized.Name()), 20000u);
  // 3 x 1000 + 2000 = 5000 ms fits well into 20000, so the kept value draws no warning.
  EXPECT_FALSE(Has(set.err, L"pre-shutdown")) << set.err;
  set = Ctl({L"set", sized.Name(), L"--stop-timeout", L"9000"});
  EXPECT_EQ(PreshutdownTimeoutOf(sized.Name()), 20000u);
  // 3 x 9000 + 2000 = 29000 ms is longer than 20000. The explicit value still stands; the warning
  // says that it is kept and why the two differ.
  EXPECT_TRUE(Has(set.err, L"(it was set explicitly and is kept")) << set.err;

  const CtlRun explicit_install = Ctl({L"install", given.Name(), L"--start", L"demand",
                                       L"--preshutdown-timeout", L"60000", L"--", child});
  ASSERT_EQ(explicit_install.code, 0u) << explicit_install.err;
  // The computed 21000 ms does not replace a time-out given at install, while the default
  // StopOnPreshutdown is still written, as the next check shows.
  EXPECT_EQ(PreshutdownTimeoutOf(given.Name()), 60000u);
  EXPECT_EQ(ReadStored(given.Name(), L"StopOnPreshutdown").text, L"1");

  // Left off: no value, and the SCM's own time-out (Wine's 180000 ms) untouched, until set
  // turns the stop on.
  ASSERT_EQ(
      Ctl({L"install", off.Name(), L"--start", L"demand", L"--no-preshutdown", L"--no-stop-ctrl-c",
           L"--no-stop-process-tree", L"--", child})
          .code,
      0u);
  // A declined default leaves no value at all, which type 0 shows; it is not stored as 0.
  for (const wchar_t* declined : {L"StopOnPreshutdown", L"StopCtrlC", L"StopProcessTree"})
    EXPECT_EQ(ReadStored(off.Name(), declined).type, 0u) << declined;
  EXPECT_EQ(PreshutdownTimeoutOf(off.Name()), 180000u);
  ASSERT_EQ(Ctl({L"set", off.Name(), L"--stop-on-preshutdown"}).code, 0u);
  // Turning the stop on later computes the time-out from what is stored then: 2 x 5000 + 1000 +
  // 5000 = 16000 ms.
  EXPECT_EQ(PreshutdownTimeoutOf(off.Name()), Allowance(2, 5000));  // no Ctrl+C step
  // The value given as 0 is the administrator's: no default written over it.
  ASSERT_EQ(Ctl({L"install", zero.Name(), L"--start", L"demand", L"--stop-on-preshutdown=0", L"--",
                 child})
                .code,
            0u);
  // Unlike --no-preshutdown, the =0 form stores a value. For the time-out both mean off: the SCM's
  // own figure stays.
  EXPECT_EQ(ReadStored(zero.Name(), L"StopOnPreshutdown").text, L"0");
  EXPECT_EQ(PreshutdownTimeoutOf(zero.Name()), 180000u);
}

// HKLM\SYSTEM\CurrentControlSet\Control WaitToKillServiceTimeout for the test's life; restored after.
class MachineKillTimeout {
 public:
  explicit MachineKillTimeout(const wchar_t* milliseconds) {
    // The value belongs to the whole machine, so two of these objects should not be alive at once:
    // the later one would save the earlier one's figure as the original.
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_);
    std::vector<BYTE> data(256);
    DWORD size = static_cast<DWORD>(data.size());
    // If the value is missing, type_ keeps REG_NONE, which the destructor reads as "there was
    // none". Type and raw bytes are saved unread, so they go back exactly as they were.
    if (RegQueryValueExW(key_, kValue, nullptr, &type_, data.data(), &size) == ERROR_SUCCESS)
      saved_.assign(data.begin(), data.begin() + size);
    // nullptr stands for a machine without the value, so it is deleted for the test's life and not
    // set to an empty text.
    if (milliseconds == nullptr) {
      RegDeleteValueW(key_, kValue);
    } else {
      // The size is in bytes and includes the terminating NUL, as a REG_SZ value is expected to be
      // stored.
      RegSetValueExW(key_, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(milliseconds),
                     static_cast<DWORD>((wcslen(milliseconds) + 1) * sizeof(wchar_t)));
    }
  }
  ~MachineKillTimeout() {
    // A value that did not exist before is deleted again; otherwise the saved type and bytes are
    // written back. The key must stay open until this is done.
    if (type_ == REG_NONE)
      RegDeleteValueW(key_, kValue);
    else
      RegSetValueExW(key_, kValue, 0, type_, saved_.data(), static_cast<DWORD>(saved_.size()));
    RegCloseKey(key_);
  }

 private:
  static constexpr wchar_t kKey[] = L"SYSTEM\\CurrentControlSet\\Control";
  static constexpr wchar_t kValue[] = L"WaitToKillServiceTimeout";
  HKEY key_ = nullptr;
  DWORD type_ = REG_NONE;
  std::vector<BYTE> saved_;
};

TEST(CtlE2E, ShowComparesTheWorstCaseStopWithTheShutdownWindow) {
  CtlService with(L"ctl-window"), without(L"ctl-window");
  const std::wstring child = testing_support::TestChildPath();
  ASSERT_EQ(Ctl({L"install", with.Name(), L"--start", L"demand", L"--", child}).code, 0u);
  CtlRun shown = Ctl({L"show", with.Name()});
  // 3 x 5 s and 1 s for the forced end make the 16 s. The window is the time-out that install
  // computed from the same figures plus the 5 s margin, so it covers the stop without a warning.
  EXPECT_TRUE(Has(shown.out, L"  Shutdown             worst-case stop 16 s; window 21 s (the "
                             L"pre-shutdown time-out)\n"))
      << shown.out;
  EXPECT_FALSE(Has(shown.out, L"WARNING: a stop can take")) << shown.out;
  ASSERT_EQ(Ctl({L"set", with.Name(), L"--preshutdown-timeout", L"5000", L"--stop-timeout",
                 L"600000"})
                .code,
            0u);
  shown = Ctl({L"show", with.Name()});
  // 3 x 600 s + 1 s = 1801 s, against an explicit time-out of 5000 ms. The window is set far too
  // short on purpose, so the warning has to appear.
  EXPECT_TRUE(Has(shown.out, L"  WARNING: a stop can take 1801 s, longer than the 5 s Windows "
                             L"waits at shutdown"))
      << shown.out;

  // Without pre-shutdown the window is the machine's WaitToKillServiceTimeout, 5 s without one.
  ASSERT_EQ(Ctl({L"install", without.Name(), L"--start", L"demand", L"--no-preshutdown", L"--",
                 child})
                .code,
            0u);
  struct Case {
    const wchar_t* machine;
    const wchar_t* window;
    bool warns;
  };
  // The stop takes 16 s in the three cases, so 20 s is enough, while 7 s and the 5 s used for a
  // missing value are too short.
  for (const Case& c : {Case{L"20000", L"window 20 s", false}, Case{L"7000", L"window 7 s", true},
                        Case{nullptr, L"window 5 s", true}}) {
    // Has to be alive while show runs. It is destroyed at the end of each pass, so the next case
    // saves and changes the machine's original value again.
    MachineKillTimeout machine(c.machine);
    shown = Ctl({L"show", without.Name()});
    EXPECT_TRUE(Has(shown.out, L"worst-case stop 16 s; " + std::wstring(c.window) +
                                   L" (WaitToKillServiceTimeout; StopOnPreshutdown is off)\n"))
        << shown.out;
    // Compares the two truth values, so the warning must be missing where the window is long
    // enough, not just present where it is too short.
    EXPECT_EQ(Has(shown.out, L"WARNING: a stop can take 16 s"), c.warns) << shown.out;
  }
}

// A program that ignores every request, with StopTimeout 16 s: its stop takes 32 s and more,
// past the tool's former fixed 30 s.
TEST(CtlE2E, StopWaitsByDefaultForTheWorstCaseStop) {
  CtlService service(L"ctl-long-stop");
  const std::wstring report = testing_support::UniqueTempPath(L"ctl-report");
  // The child gets no --windows option here, unlike in the tests that stop quickly, so the stop
  // has to run through its waits to the forced end.
  ASSERT_EQ(Ctl({L"install", service.Name(), L"--start", L"demand", L"--stop-timeout", L"16000",
                 L"--", testing_support::TestChildPath(), L"--report", report})
                .code,
            0u);
  ASSERT_EQ(CtlStart(service.Name()).code, 0u);
  const DWORD child = AwaitReport(report).id;
  // No --wait is given. Install turned StopCtrlC on by default, so the tool's allowance is 3 x 16
  // s + 1 s + 5 s = 54 s.
  const CtlRun stopped = Ctl({L"stop", service.Name()});
  EXPECT_EQ(stopped.code, 0u) << stopped.err;
  EXPECT_TRUE(Has(stopped.out, L"is stopped")) << stopped.out;
  EXPECT_TRUE(e2e::ProcessGone(child, 5000));
  DeleteFileW(report.c_str());
}

TEST(CtlE2E, HelpFitsAScreenAndVersionComesFromTheResource) {
  // The empty string stands for the tool's general help, called without a verb; the others ask for
  // the help of one verb.
  for (const wchar_t* verb : {L"", L"install", L"set", L"show", L"status", L"start", L"stop",
                              L"restart", L"remove", L"list", L"export", L"apply"}) {
    std::vector<std::wstring> arguments;
    if (*verb) arguments.push_back(verb);
    arguments.push_back(L"--help");
    const CtlRun help = Ctl(arguments);
    EXPECT_EQ(help.code, 0u) << verb;
    // Counts newlines. The two limits below accept 2 to 24 lines: more than a bare usage line, and
    // no more than a console window of 25 lines shows with its prompt.
    const auto lines = std::count(help.out.begin(), help.out.end(), L'\n');
    EXPECT_GT(lines, 1) << verb;
    EXPECT_LT(lines, 25) << verb << "\n" << help.out;
  }
  const CtlRun version = Ctl({L"--version"});
  EXPECT_EQ(version.code, 0u);
  // The whole output is compared, so the version line may carry nothing else. The expected number
  // comes from the build's own macro.
  EXPECT_EQ(version.out, std::wstring(L"vexKeplowctl ") + VEXKEPLOW_VERSION + L"\n");
}

// --- The program's environment, dependencies and JSON output ---

// A REG_MULTI_SZ value's strings as stored; none when it is missing.
std::vector<std::wstring> ReadStrings(const std::wstring& key, const std::wstring& value) {
  std::vector<wchar_t> data(8192);
  DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t)), type = 0;
  // The flag accepts REG_MULTI_SZ alone: a value of another type counts as missing and gives an
  // empty list.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value.c_str(), RRF_RT_REG_MULTI_SZ, &type,
                   data.data(), &size) != ERROR_SUCCESS)
    return {};
  std::vector<std::wstring> strings;
  // The strings follow one another, each with its NUL, and an empty one ends the list. wcslen + 1
  // steps over a string and its NUL to the next.
  for (const wchar_t* at = data.data(); *at; at += wcslen(at) + 1) strings.emplace_back(at);
  return strings;
}

// The value the child reported for a variable: "env:NAME=VALUE", or "<unset>".
std::wstring ReportedVariable(const std::wstring& report, const std::wstring& name) {
  // The 5 counts "env:" and "=". For VK_A and the line "env:VK_A=1" the cut is at 9, which leaves
  // "1".
  for (const auto& line : testing_support::ReadLines(report))
    if (line.starts_with(L"env:" + name + L"=")) return line.substr(5 + name.size());
  // Differs from "<unset>", which the child writes itself: this means that the report has no line
  // for the variable, so the child was not asked for it or wrote no report.
  return L"<not reported>";
}

TEST(CtlE2E, EnvironmentOptionsReachTheProgramThroughInstallSetUnsetAndClear) {
  CtlService service(L"ctl-env");
  const std::wstring report = testing_support::UniqueTempPath(L"ctl-report");
  // Quotes, a backslash before a blank, non-ASCII letters and a single percent sign. Having no
  // partner, the percent sign names no variable and must come through as it is.
  const std::wstring tricky = L"say \"hi\" C:\\dir\\ h\u00e9llo \u4e2d %";
  // --env appears with two meanings: before "--" it is the tool's option and sets a variable;
  // after the program it is the child's option and asks it to report one.
  ASSERT_EQ(Ctl({L"install", service.Name(), L"--start", L"demand", L"--env", L"VK_A=1",
                 L"--env", L"VK_TRICKY=" + tricky, L"--env", L"VK_B=%VK_A%-b", L"--",
                 testing_support::TestChildPath(), L"--windows", L"1", L"--report", report,
                 L"--env", L"VK_A", L"--env", L"VK_B", L"--env", L"VK_TRICKY"})
                .code,
            0u);
  // VK_B is stored with its reference unresolved, and the order of the options is kept. That order
  // matters, since VK_B refers to an entry before it.
  EXPECT_EQ(ReadStrings(ParametersKey(service.Name()), L"ProgramEnvironment"),
            (std::vector<std::wstring>{L"VK_A=1", L"VK_TRICKY=" + tricky, L"VK_B=%VK_A%-b"}));
  auto run = [&] {
    // Removes the last run's report first; otherwise AwaitReport could return at once with the
    // variables of the program that has just been stopped.
    DeleteFileW(report.c_str());
    // Restart is used for the first run too, when nothing is running yet: it then comes down to a
    // start and still returns 0.
    const CtlRun started = Ctl({L"restart", service.Name()});
    EXPECT_EQ(started.code, 0u) << started.err;
    AwaitReport(report);
  };
  run();
  EXPECT_EQ(ReportedVariable(report, L"VK_A"), L"1");
  // The stored %VK_A%-b is resolved when the program is started, from the service's own entry
  // VK_A=1.
  EXPECT_EQ(ReportedVariable(report, L"VK_B"), L"1-b");
  EXPECT_EQ(ReportedVariable(report, L"VK_TRICKY"), tricky);

  // set replaces an entry in its place, and unsets another.
  ASSERT_EQ(Ctl({L"set", service.Name(), L"--env", L"vk_a=2", L"--unset-env", L"VK_TRICKY"}).code,
            0u);
  // The name is matched without regard to case: vk_a takes the place and position of VK_A instead
  // of being added beside it. Its new spelling is stored.
  EXPECT_EQ(ReadStrings(ParametersKey(service.Name()), L"ProgramEnvironment"),
            (std::vector<std::wstring>{L"vk_a=2", L"VK_B=%VK_A%-b"}));
  run();
  EXPECT_EQ(ReportedVariable(report, L"VK_A"), L"2");
  // The reference follows the new value although VK_B itself was not touched, because it is
  // resolved again at each start.
  EXPECT_EQ(ReportedVariable(report, L"VK_B"), L"2-b");
  EXPECT_EQ(ReportedVariable(report, L"VK_TRICKY"), L"<unset>");

  ASSERT_EQ(Ctl({L"set", service.Name(), L"--clear", L"env"}).code, 0u);
  EXPECT_EQ(ReadStored(service.Name(), L"ProgramEnvironment").type, 0u) << "not removed";
  run();
  EXPECT_EQ(ReportedVariable(report, L"VK_A"), L"<unset>");
  // The result is not checked: this just ends the child before its report is deleted, and the
  // CtlService destructor deals with a service that is still there.
  Ctl({L"stop", service.Name()});
  DeleteFileW(report.c_str());
}

TEST(CtlE2E, DependenciesAreWrittenReplacedAndRemoved) {
  CtlService service(L"ctl-deps");
  // Dependencies are the SCM's own setting, kept in the service's key and not in its Parameters
  // key.
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + service.Name();
  const CtlRun installed =
      Ctl({L"install", service.Name(), L"--start", L"demand", L"--depends-on", L"Tcpip",
           L"--depends-on", L"VK Db \u00e9", L"--", testing_support::TestChildPath()});
  ASSERT_EQ(installed.code, 0u) << installed.err;
  EXPECT_TRUE(Has(installed.err, L"warning: the dependency VK Db \u00e9 does not exist"))
      << installed.err;
  // Wine's QueryServiceConfigW returns no dependencies: the service key holds what was written.
  EXPECT_EQ(ReadStrings(key, L"DependOnService"),
            (std::vector<std::wstring>{L"Tcpip", L"VK Db \u00e9"}));
  // Unlike --env, which changes single entries, --depends-on replaces the whole list: both earlier
  // names are gone.
  ASSERT_EQ(Ctl({L"set", service.Name(), L"--depends-on", L"Other"}).code, 0u);
  EXPECT_EQ(ReadStrings(key, L"DependOnService"), std::vector<std::wstring>{L"Other"});
  ASSERT_EQ(Ctl({L"set", service.Name(), L"--clear", L"depends-on"}).code, 0u);
  EXPECT_TRUE(ReadStrings(key, L"DependOnService").empty());
}

// The document a --json run wrote, parsed as a script's parser would: ASCII only, strictly JSON.
testing_support::JsonNode ParsedOutput(const CtlRun& run) {
  std::string bytes;
  for (wchar_t unit : run.out) {
    // Checked before the cast to char below, so a unit that does not fit is reported instead of
    // being cut to some other character.
    EXPECT_LT(static_cast<unsigned>(unit), 0x80u) << "not ASCII";
    bytes += static_cast<char>(unit);
  }
  try {
    return testing_support::ParseJson(bytes);
  } catch (const testing_support::JsonError& error) {
    // A parse error is recorded with the text that caused it. The test goes on with an empty node,
    // so the failures that follow it come from this one.
    ADD_FAILURE() << error.what() << "\n" << bytes;
    return {};
  }
}

// The value of a text field ("  Label   value").
std::wstring TextField(const std::wstring& text, const std::wstring& label) {
  // Two blanks before the label and one after it keep a label from matching inside a longer word
  // or as the start of a longer label.
  const size_t at = text.find(L"  " + label + L" ");
  if (at == std::wstring::npos) return L"<no " + label + L">";
  // Steps over the two leading blanks and the label, then over the padding. "  State   RUNNING"
  // gives "RUNNING", and the value runs to the end of its line.
  const size_t start = text.find_first_not_of(L' ', at + 2 + label.size());
  return text.substr(start, text.find(L'\n', start) - start);
}

TEST(CtlE2E, JsonOfShowStatusAndListParsesAndSaysWhatTheTextSays) {
  // Non-ASCII letters and a quote in the name itself, so a failure to escape shows in the
  // service's name as well as in its values.
  CtlService service(L"ctl-json-\u00e9\u4e2d\"q");
  const std::wstring report = testing_support::UniqueTempPath(L"ctl-report");
  // The last character lies above U+FFFF and takes two UTF-16 units. Output in plain ASCII has to
  // write it as a pair of escapes that the parser joins again.
  const std::wstring display = L"Disp \"quoted\" back\\slash \u00e9\u4e2d \U0001F600";
  // Control characters may not stand bare in a JSON string. The blank after \x1f ends the escape,
  // as the e of "end" would otherwise be read as another hex digit.
  const std::wstring description = L"ctl\x01 \ttab \x1f end";
  ASSERT_EQ(Ctl({L"install", service.Name(), L"--start", L"demand", L"--display-name", display,
                 L"--description", description, L"--env", L"VK_JSON=a \"b\" c\\d \u00e9",
                 L"--env", L"VK_TOKEN=x", L"--", testing_support::TestChildPath(), L"--windows",
                 L"1", L"--report", report, L"arg \"q\" \\ \u00e9"})
                .code,
            0u);
  // Both forms are taken from the same, stopped service, so a difference between them comes from
  // the output and not from a change of state.
  const CtlRun text = Ctl({L"show", service.Name()});
  const CtlRun json = Ctl({L"show", service.Name(), L"--json"});
  ASSERT_EQ(json.code, 0u) << json.err;
  EXPECT_TRUE(json.err.empty()) << json.err;
  const auto shown = ParsedOutput(json);
  EXPECT_EQ(shown[L"service"].text, service.Name());
  EXPECT_EQ(shown[L"displayName"].text, display);
  EXPECT_EQ(shown[L"description"].text, description);
  const std::pair<const wchar_t*, const wchar_t*> fields[] = {{L"State", L"state"},
                                                               {L"Binary path", L"binaryPath"},
                                                               {L"Host", L"host"},
                                                               {L"Start type", L"startType"},
                                                               {L"Account", L"account"}};
  // The expected value is read out of the text form, so the two forms check each other and the
  // test needs no copy of, say, the account's name.
  for (const auto& [label, key] : fields)
    EXPECT_EQ(shown[key].text, TextField(text.out, label)) << key;
  const auto& dry_run = shown[L"dryRun"];
  EXPECT_EQ(dry_run[L"program"].text, testing_support::TestChildPath());
  EXPECT_EQ(dry_run[L"program"].text, TextField(text.out, L"Program"));
  // --windows, 1, --report, the path and the quoted argument. The JSON array counts from 0 without
  // the program, so its entry 4 is the text's "Argument 5".
  ASSERT_EQ(dry_run[L"arguments"].items.size(), 5u);
  EXPECT_EQ(dry_run[L"arguments"][4].text, L"arg \"q\" \\ \u00e9");
  EXPECT_EQ(L"[" + dry_run[L"arguments"][4].text + L"]", TextField(text.out, L"Argument 5"));
  ASSERT_EQ(dry_run[L"environment"].items.size(), 2u);
  EXPECT_EQ(dry_run[L"environment"][0][L"value"].text, L"a \"b\" c\\d \u00e9");
  EXPECT_EQ(L"VK_JSON=[" + dry_run[L"environment"][0][L"value"].text + L"]",
            TextField(text.out, L"Environment 1"));
  // The entry whose name suggests a secret is warned about in both.
  // Under Wine the files the test made may be writable by everyone (as the Unix mode says), which
  // the write-access warnings name; the rest are the configuration's own. Their owner, the Wine
  // user, is an administrator (Wine's answer for every account) and so never named.
  std::vector<std::wstring> configuration_warnings;
  // Each warning of the document must also be a line of the text. Those about who may read or
  // change files depend on the machine and are left out of the count below.
  for (const auto& warning : shown[L"warnings"].items) {
    EXPECT_TRUE(Has(text.out, L"WARNING: " + warning.text + L"\n")) << text.out;
    EXPECT_FALSE(Has(warning.text, L"(its owner)")) << warning.text;
    if (!Has(warning.text, L" may change the ") && !Has(warning.text, L"every user may read"))
      configuration_warnings.push_back(warning.text);
  }
  // Stops the test on another count, so that configuration_warnings[0] below exists. VK_TOKEN is
  // the one entry expected to be warned about.
  ASSERT_EQ(configuration_warnings.size(), 1u);
  EXPECT_TRUE(Has(configuration_warnings[0], L"VK_TOKEN looks like a secret"));
  bool parameters_listed = false;
  for (const auto& value : shown[L"parameters"].items)
    if (value[L"name"].text == L"ProgramEnvironment")
      parameters_listed = value[L"type"].text == L"REG_MULTI_SZ" &&
                          value[L"data"].items.size() == 2 &&
                          value[L"data"][1].text == L"VK_TOKEN=x";
  // Set inside the loop if ProgramEnvironment was found with its type and both strings; a list
  // without the value leaves it false.
  EXPECT_TRUE(parameters_listed);

  ASSERT_EQ(CtlStart(service.Name()).code, 0u);
  const e2e::ReportedChild child = AwaitReport(report);
  const CtlRun status_text = Ctl({L"status", service.Name()});
  const CtlRun status_json = Ctl({L"status", service.Name(), L"--json"});
  ASSERT_EQ(status_json.code, 0u) << status_json.err;
  const auto status = ParsedOutput(status_json);
  EXPECT_EQ(status[L"service"].text, service.Name());
  EXPECT_EQ(status[L"state"].text, L"RUNNING");
  EXPECT_EQ(status[L"state"].text, TextField(status_text.out, L"State"));
  // JSON has one kind of number, so the id arrives as a floating-point value. The cast brings it
  // back to whole digits before it is compared with the text.
  EXPECT_EQ(L"process " + std::to_wstring(static_cast<DWORD>(status[L"hostProcessId"].Number())),
            TextField(status_text.out, L"Host"));
  ASSERT_EQ(status[L"programs"].items.size(), 1u);
  EXPECT_EQ(static_cast<DWORD>(status[L"programs"][0][L"processId"].Number()), child.id);
  // The program's commit charge, as Wine fills it (Windows: the same figure as PrivateUsage).
  EXPECT_GT(status[L"programs"][0][L"committedBytes"].Number(), 0.0);
  EXPECT_GE(status[L"runningFor"].Number(), 0.0);

  const CtlRun list_text = Ctl({L"list"});
  const CtlRun list_json = Ctl({L"list", L"--json"});
  ASSERT_EQ(list_json.code, 0u) << list_json.err;
  bool listed = false;
  const auto list = ParsedOutput(list_json);
  for (const auto& row : list[L"services"].items) {
    // The SCM may hold other services of the host, so their rows are passed over; listed records
    // that this one was met.
    if (row[L"name"].text != service.Name()) continue;
    listed = true;
    EXPECT_EQ(row[L"state"].text, L"RUNNING");
    EXPECT_TRUE(Has(list_text.out, row[L"name"].text + L"  " + row[L"state"].text + L"  " +
                                       row[L"program"].text + L"\n"))
        << list_text.out;
  }
  EXPECT_TRUE(listed) << list_json.out;

  // Errors stay one line on standard error, with nothing on standard output.
  const CtlRun missing = Ctl({L"show", testing_support::UniqueName(L"ctl-none"), L"--json"});
  EXPECT_EQ(missing.code, static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_TRUE(missing.out.empty()) << missing.out;
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), L'\n'), 1) << missing.err;
  Ctl({L"stop", service.Name()});
  DeleteFileW(report.c_str());
}

// The Parameters key's DACL, as SDDL.
std::wstring ParametersDacl(const std::wstring& name) {
  // Failures come back as a text in angle brackets. No DACL looks like that, so the caller's
  // comparison fails and prints the reason.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ParametersKey(name).c_str(), 0, READ_CONTROL, &key) !=
      ERROR_SUCCESS)
    return L"<no key>";
  BYTE buffer[4096];
  DWORD size = sizeof buffer;
  const LSTATUS status = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, buffer, &size);
  // Closed before the status is looked at, so the key does not stay open on either way out.
  RegCloseKey(key);
  wchar_t* text = nullptr;
  // The order counts: the buffer is converted only after a successful read, as || stops at the
  // first true condition.
  if (status != ERROR_SUCCESS ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer, SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &text,
                                                            nullptr))
    return L"<unreadable>";
  std::wstring sddl = text;
  LocalFree(text);
  return sddl;
}

TEST(CtlE2E, AnAccountChangedBehindTheToolKeepsReadingItsKeyThroughTheServiceSid) {
  CtlService service(L"ctl-sid");
  const CtlRun installed = Ctl({L"install", service.Name(), L"--start", L"demand", L"--account",
                                L"LocalService", L"--", testing_support::TestChildPath()});
  ASSERT_EQ(installed.code, 0u) << installed.err;
  // Wine refuses the SID type's level; the tool says so and grants the SID all the same.
  EXPECT_TRUE(Has(installed.err, L"warning: this system does not support service SIDs (124)"))
      << installed.err;
  // P keeps inherited entries out. SYSTEM and Administrators get full access (KA), and CI passes
  // it on to subkeys. A reader has to be added after these two entries.
  const std::wstring private_start = L"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";
  // The account LocalService (LS) and the service's SID get read access (KR). The SID is compared
  // by its prefix S-1-5-80-, because the rest depends on the service's name.
  EXPECT_EQ(ParametersDacl(service.Name()).rfind(private_start + L"(A;CI;KR;;;LS)(A;CI;KR;;;S-1-5-80-", 0),
            0u)
      << ParametersDacl(service.Name());

  // As sc.exe config obj= does on Windows (Wine's sc.exe leaves the account as it was).
  {
    UniqueScHandle opened = OpenExisting(service.Name(), SERVICE_CHANGE_CONFIG);
    // Changes the account in the SCM alone. The key's DACL is left as install wrote it, so it
    // names the old account and the service SID but not the new account.
    ASSERT_TRUE(ChangeServiceConfigW(opened.Get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                     L"NT AUTHORITY\\NetworkService", nullptr, nullptr));
  }
  const std::wstring warned = L"may read the Parameters key";
  CtlRun shown = Ctl({L"show", service.Name()});
  // The old account is no longer the service's own: another reader now.
  EXPECT_TRUE(Has(shown.out, L"Access               not private: NT AUTHORITY\\LOCAL SERVICE may "
                             L"read it\n"))
      << shown.out;
  // The new account is not in the DACL, yet no warning is due: the service still reaches its key
  // through the entry for its service SID.
  EXPECT_FALSE(Has(shown.out, warned)) << shown.out;

  // A key as earlier versions left it admits the old account only: show warns, naming the mend.
  {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, ParametersKey(service.Name()).c_str(), 0,
                            WRITE_DAC, &key),
              ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR old = nullptr;
    // The same private start with the old account as the sole reader. The entry for the service
    // SID is missing, and with it the way in that did not depend on the account.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        (private_start + L"(A;CI;KR;;;LS)").c_str(), SDDL_REVISION_1, &old, nullptr));
    // The PROTECTED flag keeps the parent key's entries from being added; inherited read access
    // could hide the case that show has to warn about.
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                old),
              ERROR_SUCCESS);
    LocalFree(old);
    RegCloseKey(key);
  }
  shown = Ctl({L"show", service.Name()});
  // The account is in quotes because of the blank in its name, so the command can be typed as
  // printed. The test then runs the same command.
  const std::wstring mend =
      L"vexKeplowctl set " + service.Name() + L" --account \"NT AUTHORITY\\NetworkService\"";
  EXPECT_TRUE(Has(shown.out, L"WARNING: neither the service's account NT AUTHORITY\\NetworkService "
                             L"nor its service SID NT SERVICE\\" +
                                 service.Name() + L" " + warned))
      << shown.out;
  EXPECT_TRUE(Has(shown.out, L"(" + mend + L" mends it)")) << shown.out;

  // The named command mends it.
  const CtlRun mended = Ctl({L"set", service.Name(), L"--account", L"NT AUTHORITY\\NetworkService"});
  ASSERT_EQ(mended.code, 0u) << mended.err;
  // The account entry now names NetworkService (NS) in place of LocalService, and the service
  // SID's entry is back.
  EXPECT_EQ(ParametersDacl(service.Name()).rfind(private_start + L"(A;CI;KR;;;NS)(A;CI;KR;;;S-1-5-80-", 0),
            0u)
      << ParametersDacl(service.Name());
  shown = Ctl({L"show", service.Name()});
  EXPECT_FALSE(Has(shown.out, warned)) << shown.out;
}

TEST(CtlE2E, AnotherProgramsEventSourceOfTheSameNameIsLeftAsItIs) {
  CtlService service(L"ctl-foreign-source");
  const std::wstring source =
      L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + service.Name();
  const std::wstring file = L"C:\\Program Files\\Other\\other.dll";
  // Creates the event source's key as well as the value, so the name is taken before install sees
  // it. The size is in bytes and includes the NUL.
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, source.c_str(), L"EventMessageFile", REG_EXPAND_SZ,
                            file.c_str(), static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  // Reads the registry anew at each call, so the same check serves after the install and after the
  // remove. A missing value gives an empty text, which differs from file.
  const auto message_file = [&] {
    wchar_t text[512] = {};
    DWORD size = sizeof text;
    RegGetValueW(HKEY_LOCAL_MACHINE, source.c_str(), L"EventMessageFile",
                 RRF_RT_ANY | RRF_NOEXPAND, nullptr, text, &size);
    return std::wstring(text);
  };
  // Shared by install's warning and remove's closing line, so both must give the same reason and
  // name the same file.
  const std::wstring said = L"the event source " + service.Name() +
                            L" belongs to another program (its texts come from " + file + L")";
  const CtlRun installed = Ctl({L"install", service.Name(), L"--start", L"demand", L"--",
                                testing_support::TestChildPath()});
  ASSERT_EQ(installed.code, 0u) << installed.err;
  EXPECT_TRUE(Has(installed.err, L"warning: " + said + L": left as it is")) << installed.err;
  EXPECT_EQ(message_file(), file);

  const CtlRun removed = Ctl({L"remove", service.Name()});
  ASSERT_EQ(removed.code, 0u) << removed.err;
  EXPECT_TRUE(Has(removed.out, L"Left " + said + L" in place.\n")) << removed.out;
  EXPECT_EQ(message_file(), file);
  // Remove has rightly left this key alone, and the CtlService destructor does not know of it, so
  // the test that made it has to delete it.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, source.c_str());
}

// Configuration as a file: export and apply against the real SCM and registry.

std::wstring Quoted(const std::wstring& text) {
  std::wstring out = L"\"";
  for (wchar_t unit : text) {
    // Escapes the two characters that would end or bend a JSON string. Other characters go in as
    // they are, so a text with control characters would not give valid JSON.
    if (unit == L'"' || unit == L'\\') out += L'\\';
    out += unit;
  }
  return out + L"\"";
}

std::wstring QuotedList(const std::vector<std::wstring>& items) {
  std::wstring out = L"[";
  // The text is just "[" before the first item, so a size above 1 means that a comma is due. This
  // holds for empty items too, which add their two quotes.
  for (const auto& item : items) out += (out.size() > 1 ? L", " : L"") + Quoted(item);
  return out + L"]";
}

std::string ToNarrowUtf8(const std::wstring& text) {
  // A length of -1 makes the count include the terminating NUL. The buffer is filled with it, and
  // the NUL is then taken off, so an empty text gives an empty string.
  std::string bytes(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr),
                    '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, bytes.data(), static_cast<int>(bytes.size()),
                      nullptr, nullptr);
  bytes.pop_back();  // the NUL
  return bytes;
}

// A document file, written as UTF-8; deleted when the test ends.
class DocumentFile {
 public:
  explicit DocumentFile(const std::wstring& text)
      : path_(testing_support::UniqueTempPath(L"doc")) {
    Write(text);
  }
  ~DocumentFile() { DeleteFileW(path_.c_str()); }
  void Write(const std::wstring& text) const {
    const std::string bytes = ToNarrowUtf8(text);
    // CREATE_ALWAYS drops the old content, so a shorter document leaves no tail of a longer one.
    // The file is opened without sharing and has to be closed before the tool can read it.
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }
  const std::wstring& Path() const { return path_; }

 private:
  std::wstring path_;
};

// A parsed value in one comparable line.
std::wstring NodeText(const testing_support::JsonNode& node) {
  using Kind = testing_support::JsonNode::Kind;
  switch (node.kind) {
    case Kind::Null:
      return L"null";
    case Kind::Bool:
      return node.flag ? L"true" : L"false";
    case Kind::Number:
      // Printed with six decimals, so 60000 becomes "60000.000000". That does no harm here, as
      // both sides of a comparison pass through this function.
      return std::to_wstring(node.Number());
    case Kind::String:
      return Quoted(node.text);
    case Kind::Array: {
      std::wstring text = L"[";
      for (const auto& item : node.items) text += NodeText(item) + L",";
      return text + L"]";
    }
    // Leaves the switch; the object is put together below it, with its members' values written by
    // this same function.
    case Kind::Object:
      break;
  }
  std::wstring text = L"{";
  for (const auto& [key, value] : node.members) text += Quoted(key) + L":" + NodeText(value) + L",";
  return text + L"}";
}

bool UnderWine() {
  // Wine's ntdll exports this function and the one of Windows does not, so its presence tells the
  // two apart at run time.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A service's members, every optional value included (a value added to the host later gets a
// member here without a change to this test).
std::wstring FullServiceObject(const std::wstring& name, DWORD stop_timeout, bool with_output) {
  const std::wstring temp = L"C:\\windows\\temp\\";
  // The fixed members come first. The arguments repeat the hard cases of quoting, and the
  // environment has A twice and an empty B, so an export that merged, sorted or dropped entries
  // would be noticed.
  std::wstring members =
      L"{\"name\": " + Quoted(name) + L",\n\"displayName\": \"Config \\u00e9 test\"," +
      L"\n\"description\": \"Kept \\\"as code\\\"\"," + L"\n\"startType\": \"demand\"," +
      L"\n\"account\": \"NT AUTHORITY\\\\LocalService\"," +
      L"\n\"host\": " + Quoted(testing_support::ExeDirectory() + L"\\vexKeplow.exe") + L"," +
      L"\n\"program\": " + Quoted(testing_support::TestChildPath()) + L"," +
      L"\n\"arguments\": " +
      QuotedList({L"", L"a b", L"quote\"d", L"trail\\", L"back\\\\\"slash", L"%PATH%",
                  L"\u00e9\u20ac", L"--help"}) +
      L",\n\"dependsOn\": [\"Tcpip\"],\n\"recovery\": {\"restartDelay\": 7000}," +
      L"\n\"preshutdownTimeout\": 60000," +
      L"\n\"environment\": [\"A=1\", \"PATH=%PATH%;C:\\\\tools\", \"B=\", \"A=2\"]";
  for (const auto& value : config::kOptionalValues) {
    // A text list is no single value; the environment has been written as an array above and would
    // otherwise appear twice.
    if (value.Kind == config::ValueKind::TextList) continue;
    const std::wstring member = ctl::MemberFor(value);
    std::wstring data;
    // The order of these branches counts: stopTimeout is settled before the general rule for
    // numbers, which takes the smallest value allowed. Without output the outputFile member is
    // left out altogether, which apply takes as "not set".
    if (member == L"stopTimeout")
      data = std::to_wstring(stop_timeout);
    else if (value.Kind == config::ValueKind::Switch)
      data = member == L"stopProcessTree" ? L"false" : L"true";
    else if (value.Kind == config::ValueKind::Number)
      data = std::to_wstring(value.Min);
    else if (value.Kind == config::ValueKind::Checked)  // a word or a processor list it takes
      data = value.Check(L"below-normal").empty() ? L"\"below-normal\"" : L"\"0\"";
    else if (member == L"outputFile" && !with_output)
      continue;
    else
      data = Quoted(temp + member);
    members += L",\n" + Quoted(member) + L": " + data;
  }
  return members + L"}";
}

std::wstring Document(const std::vector<std::wstring>& services) {
  std::wstring text = L"{\"services\": [";
  // Puts a line break before each service, with a comma from the second one on, so the text stays
  // valid JSON for a single entry.
  for (size_t i = 0; i < services.size(); ++i) text += (i ? L",\n" : L"\n") + services[i];
  return text + L"]}\n";
}

// The members that Wine does not give back: failure actions are not stored, and dependencies
// are stored but not returned by QueryServiceConfigW.
bool WineDoesNotReturn(const std::wstring& member) {
  return UnderWine() && (member == L"recovery" || member == L"dependsOn");
}

TEST(CtlE2E, ExportGivesBackWhatApplyMadeAndApplyOfAnExportChangesNothing) {
  CtlService service(L"ctl-config");
  const std::wstring wanted_text = Document({FullServiceObject(service.Name(), 15000, true)});
  const DocumentFile wanted(wanted_text);
  // The service does not exist yet, so this run goes the way of a new service, for which the
  // output is one line: "created".
  const CtlRun created = Ctl({L"apply", wanted.Path()});
  ASSERT_EQ(created.code, 0u) << created.err;
  EXPECT_EQ(created.out, service.Name() + L": created\n");

  const CtlRun exported = Ctl({L"export", service.Name()});
  ASSERT_EQ(exported.code, 0u) << exported.err;
  const auto given = testing_support::ParseJson(ToNarrowUtf8(wanted_text))[L"services"][0];
  const auto back = ParsedOutput(exported)[L"services"][0];
  for (const auto& [member, value] : given.members) {
    if (WineDoesNotReturn(member)) continue;
    // Stops at a member that export left out; asking for its value afterwards would say less about
    // what went wrong.
    ASSERT_TRUE(back.Has(member)) << ToNarrowUtf8(member);
    EXPECT_EQ(NodeText(back[member]), NodeText(value)) << ToNarrowUtf8(member);
  }
  EXPECT_EQ(back.members.size(), given.members.size() - (UnderWine() ? 1 : 0))
      << ToNarrowUtf8(exported.out);  // Wine: no recovery; dependsOn comes back empty

  // What is stored is what the host and the program get: arguments exactly as listed.
  EXPECT_EQ(ReadStored(service.Name(), L"StopProcessTree").text, L"0");
  const std::wstring application = ReadStored(service.Name(), L"Application").text;
  const std::vector<std::wstring> argv = SplitCommandLine(application);
  // Element 0 is the program. The rest must equal the document's list, with %PATH% unresolved and
  // the empty argument still there.
  EXPECT_EQ(std::vector<std::wstring>(argv.begin() + 1, argv.end()),
            (std::vector<std::wstring>{L"", L"a b", L"quote\"d", L"trail\\", L"back\\\\\"slash",
                                       L"%PATH%", L"\u00e9\u20ac", L"--help"}));

  // Export's own document applies without a change, Wine or not.
  const DocumentFile again(exported.out);
  // Export and apply have to agree on each member: a value written in another form than apply
  // expects would show here as a change.
  const CtlRun unchanged = Ctl({L"apply", again.Path()});
  EXPECT_EQ(unchanged.code, 0u) << unchanged.err;
  EXPECT_EQ(unchanged.out, service.Name() + L": unchanged\n");
  // The first document again: nothing changes but what Wine cannot read back.
  const CtlRun repeated = Ctl({L"apply", wanted.Path(), L"--json"});
  ASSERT_EQ(repeated.code, 0u) << repeated.err;
  const auto result = ParsedOutput(repeated);
  // On Windows no change at all is accepted. Under Wine the two settings it cannot give back look
  // different each time, so apply may list them again.
  for (const auto& change : result[L"services"][0][L"changes"].items)
    EXPECT_TRUE(WineDoesNotReturn(change[L"setting"].text)) << ToNarrowUtf8(repeated.out);
}

TEST(CtlE2E, ApplyChangesOnlyWhatDiffersAndWhatIfChangesNothing) {
  CtlService service(L"ctl-config");
  const DocumentFile document(Document({FullServiceObject(service.Name(), 15000, true)}));
  ASSERT_EQ(Ctl({L"apply", document.Path()}).code, 0u);
  // Kept from before the change, since the expected output shows the old value and the value
  // itself is gone at the end.
  const std::wstring output_file = ReadStored(service.Name(), L"OutputFile").text;

  // A longer stop, and no output file any more.
  document.Write(Document({FullServiceObject(service.Name(), 20000, false)}));
  // One line per setting, old value before new. A member missing from the document counts as "(not
  // set)", so leaving outputFile out removes it instead of keeping it.
  const std::wstring expected = service.Name() + L": outputFile " + output_file +
                                L" -> (not set)\n" + service.Name() +
                                L": stopTimeout 15000 -> 20000\n";
  const CtlRun what_if = Ctl({L"apply", document.Path(), L"--what-if"});
  EXPECT_EQ(what_if.code, 0u) << what_if.err;
  EXPECT_TRUE(Has(what_if.out, expected)) << what_if.out;
  // --what-if prints the same changes as a real run would, but the registry still has the old
  // figures.
  EXPECT_EQ(ReadStored(service.Name(), L"StopTimeout").text, L"15000");
  EXPECT_EQ(ReadStored(service.Name(), L"OutputFile").text, output_file);

  const CtlRun applied = Ctl({L"apply", document.Path(), L"--json"});
  ASSERT_EQ(applied.code, 0u) << applied.err;
  const auto result = ParsedOutput(applied);
  EXPECT_TRUE(result[L"changed"].flag);
  // A reference into result, which therefore has to outlive the checks below.
  const auto& entry = result[L"services"][0];
  EXPECT_EQ(entry[L"name"].text, service.Name());
  EXPECT_FALSE(entry[L"created"].flag);
  bool saw_timeout = false;
  // Looks for one setting by name because Wine may add others to the list. saw_timeout makes sure
  // that the loop did not pass simply by finding nothing.
  for (const auto& change : entry[L"changes"].items) {
    if (change[L"setting"].text != L"stopTimeout") continue;
    saw_timeout = true;
    EXPECT_EQ(change[L"from"].Number(), 15000);
    EXPECT_EQ(change[L"to"].Number(), 20000);
  }
  EXPECT_TRUE(saw_timeout) << ToNarrowUtf8(applied.out);
  EXPECT_EQ(ReadStored(service.Name(), L"StopTimeout").text, L"20000");
  // Type 0 means that the value is gone, not that it is stored as empty text.
  EXPECT_EQ(ReadStored(service.Name(), L"OutputFile").type, 0u);
  // The document's pre-shutdown time-out holds although the stop values changed.
  EXPECT_EQ(PreshutdownTimeoutOf(service.Name()), 60000u);
}

TEST(CtlE2E, ApplyChangesNothingUnlessTheWholeDocumentIsValid) {
  CtlService first(L"ctl-config"), second(L"ctl-config");
  // Comes first in each document and is valid by itself. If apply worked through the services one
  // by one, this one would exist by the time the second was refused.
  const std::wstring good = FullServiceObject(first.Name(), 15000, true);
  // The second entries fail at different depths: broken syntax, an unknown member, a password in
  // the file, 99 below the least value of 100, a new service without a program, and a name used
  // twice.
  const struct {
    std::wstring second_service;
    const wchar_t* says;
  } cases[] = {
      {L"{\"name\": " + Quoted(second.Name()) + L",\n \"stopTimeout\" 5}", L"expected ':' at line "},
      {L"{\"name\": " + Quoted(second.Name()) + L", \"stopTimout\": 5000}",
       L"stopTimout (line "},
      {L"{\"name\": " + Quoted(second.Name()) + L", \"account\": \"CONTOSO\\\\svc\", "
       L"\"password\": \"hunter2\"}",
       L"a password is never taken from a file"},
      {L"{\"name\": " + Quoted(second.Name()) + L", \"stopTimeout\": 99}",
       L"--stop-timeout must be REG_DWORD from 100 to 600000"},
      {L"{\"name\": " + Quoted(second.Name()) + L", \"description\": \"no program\"}",
       L"a new service needs its program"},
      {L"{\"name\": " + Quoted(first.Name()) + L"}", L"named twice"},
  };
  for (const auto& bad : cases) {
    const DocumentFile document(Document({good, bad.second_service}));
    const CtlRun run = Ctl({L"apply", document.Path()});
    EXPECT_EQ(run.code, static_cast<DWORD>(ERROR_INVALID_DATA)) << run.err;
    EXPECT_TRUE(Has(run.err, bad.says)) << run.err;
    // The refusal must not repeat the password from the document, as error output often ends up in
    // logs.
    EXPECT_FALSE(Has(run.err, L"hunter2")) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    // The valid service must be missing too: the whole document is checked before the first change
    // is made.
    EXPECT_FALSE(OpenExisting(first.Name(), SERVICE_QUERY_STATUS));
    EXPECT_FALSE(OpenExisting(second.Name(), SERVICE_QUERY_STATUS));
  }
}

}  // namespace
