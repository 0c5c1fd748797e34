// vexKeplowctl selftest run as an administrator runs it, against the test prefix's real SCM:
// every check passes or says why Wine cannot show it, a broken setup fails with its cause named,
// and on every path, Ctrl+C included, nothing of the self-test is left behind.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include <set>
#include <string>
#include <vector>

#include "launch/argument_quoting.h"
#include "testing/child_script.h"
#include "testing/json_reader.h"

namespace {

// Runs the control program as a child process with its output sent to temporary files, then
// compares its exit code and text with what the registry and ProgramData hold afterwards.
// Selftest() makes one run, Leftovers() takes the inventory by the name prefix below, and each
// test ends by expecting that inventory to be empty. The machine itself is the shared state: one
// thing left with the prefix makes later tests fail too, so a test that keeps or plants things has
// to remove them before its last check.
constexpr wchar_t kPrefix[] = L"vexKeplow-selftest-";

std::wstring CtlPath() { return testing_support::ExeDirectory() + L"\\vexKeplowctl.exe"; }

// The handle is marked inheritable because a child can use it as a standard handle only then.
// CREATE_ALWAYS empties a file that is already there. The caller closes the handle.
HANDLE InheritableFile(const std::wstring& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0,
                     nullptr);
}

// The code keeps its 0xFFFFFFFF when the process could not be started, so it matches none of the
// codes the tests expect. The output is held twice: as raw bytes for the JSON parser, and as text
// with normalised line ends for searching.
struct SelftestRun {
  DWORD code = 0xFFFFFFFF;
  std::string out;
  std::wstring out_text, err;
};

// Takes one carriage return off each line and ends each with a single line feed: "a\r" and "b"
// give "a\nb\n", and no lines give an empty text. The loop variable is a copy, so the caller's
// lines stay as they are.
std::wstring Joined(const std::vector<std::wstring>& lines) {
  std::wstring text;
  for (auto line : lines) {
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    text += line + L"\n";
  }
  return text;
}

// The self-test as a process, its output in files; Interrupt (when set) runs once it has
// installed its service, and is given the process.
SelftestRun Selftest(const std::vector<std::wstring>& arguments,
             void (*interrupt)(const PROCESS_INFORMATION&) = nullptr);

// Every name of a self-test's service, key, event source or folder that exists now.
std::vector<std::wstring> Leftovers() {
  std::vector<std::wstring> found;
  // Enumeration lists only direct subkeys, so event sources, which lie deeper below Services, need
  // a root of their own. A service with its event source and its folder therefore counts as three
  // entries.
  const wchar_t* const roots[] = {L"SYSTEM\\CurrentControlSet\\Services",
                                  L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application"};
  for (const auto* root : roots) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, root, 0, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS)
      continue;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
      // RegEnumKeyExW overwrites the length with that of the name it found, so it is set back to
      // the buffer's size on each pass; otherwise a longer name after a short one would end the
      // loop early. A key name has at most 255 characters, which fits with its terminator.
      DWORD length = 256;
      if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      // rfind with position 0 tests for the start of the name only. The root stays in front of the
      // entry, which lets callers tell a service from an event source of the same name.
      if (std::wstring(name).rfind(kPrefix, 0) == 0) found.push_back(std::wstring(root) + L"\\" + name);
    }
    RegCloseKey(key);
  }
  wchar_t data[MAX_PATH];
  ExpandEnvironmentStringsW(L"%ProgramData%", data, MAX_PATH);
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((std::wstring(data) + L"\\" + kPrefix + L"*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    // FindFirstFileW has already delivered the first entry, so it is stored before the next one is
    // asked for.
    do found.push_back(std::wstring(data) + L"\\" + entry.cFileName);
    while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  return found;
}

// Only a service's key has its name directly after "Services\". An event source has "Application\"
// there and a folder has the ProgramData path, so neither of them counts as an installed service.
bool ServiceInstalled() {
  for (const auto& thing : Leftovers())
    if (thing.find(L"Services\\vexKeplow") != std::wstring::npos) return true;
  return false;
}

// Files take the output instead of pipes, so the child cannot block on a full pipe while this
// function only waits for its end. A failed start is recorded as a test failure, and the files are
// still closed, read and deleted.
SelftestRun Selftest(const std::vector<std::wstring>& arguments,
             void (*interrupt)(const PROCESS_INFORMATION&)) {
  const std::wstring out_path = testing_support::UniqueTempPath(L"selftest-out");
  const std::wstring err_path = testing_support::UniqueTempPath(L"selftest-err");
  std::wstring command_line = L"\"" + CtlPath() + L"\"" + launch::JoinArguments(arguments);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = InheritableFile(out_path);
  startup.hStdError = InheritableFile(err_path);
  PROCESS_INFORMATION info = {};
  SelftestRun run;
  // A console of its own, so that a Ctrl+C can be given to it alone.
  if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                     interrupt ? CREATE_NEW_CONSOLE : CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                     &info)) {
    CloseHandle(info.hThread);
    if (interrupt) {
      // Polls for up to 30 s (600 times 50 ms) until the service's key is there. An interruption
      // before that would find nothing to remove and so prove nothing about the removal.
      for (int i = 0; i < 600 && !ServiceInstalled(); ++i) Sleep(50);
      EXPECT_TRUE(ServiceInstalled()) << "the self-test installed no service";
      interrupt(info);
    }
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 180000), WAIT_OBJECT_0);
    run.code = testing_support::ExitCodeOf(info.hProcess);
    CloseHandle(info.hProcess);
  } else {
    ADD_FAILURE() << "vexKeplowctl.exe did not start: " << GetLastError();
  }
  // Both handles must be closed before the files are read and deleted: they were opened without
  // FILE_SHARE_DELETE, so DeleteFileW would fail while they are open.
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  run.out = testing_support::ReadFileBytes(out_path).value_or("");
  run.out_text = Joined(testing_support::ReadLines(out_path));
  run.err = Joined(testing_support::ReadLines(err_path));
  DeleteFileW(out_path.c_str());
  DeleteFileW(err_path.c_str());
  return run;
}

// Returns the program's exit code, or the system's error code when it could not be started, so 0
// means that it ran and succeeded. The command line is taken by value because CreateProcessW needs
// a buffer it may write to.
DWORD RunAndWait(std::wstring command_line) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &info))
    return GetLastError();
  WaitForSingleObject(info.hProcess, 60000);
  const DWORD code = testing_support::ExitCodeOf(info.hProcess);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code;
}

bool Has(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}

// Skips do not spoil the exit code: it must be 0 even where Wine forces some. The listed skips are
// allowed, not demanded, so a check that passes after all is accepted, while a skip of any other
// check fails the test.
TEST(SelftestE2E, EveryCheckPassesOrSaysWhyWineCannotShowItAndNothingIsLeft) {
  const SelftestRun run = Selftest({L"selftest", L"--json"});
  EXPECT_EQ(run.code, 0u) << run.out << "\n" << testing::PrintToString(run.err);
  const auto document = testing_support::ParseJson(run.out);
  // What Wine cannot show, each skipped with its reason.
  const std::set<std::wstring> wine_skips = {
      L"the program runs under the service's own account",
      L"the host's event reaches the Application log",
      L"only the service and administrators can read its Parameters key"};
  std::set<std::wstring> names;
  for (const auto& check : document[L"checks"].items) {
    const std::wstring& name = check[L"name"].text;
    names.insert(name);
    const std::wstring& result = check[L"result"].text;
    if (result == L"skip") {
      EXPECT_TRUE(wine_skips.count(name)) << testing::PrintToString(name) << " was skipped";
      EXPECT_FALSE(check[L"detail"].text.empty()) << "a skip without its reason";
    } else {
      EXPECT_EQ(result, L"pass") << testing::PrintToString(name) << ": "
                                 << testing::PrintToString(check[L"detail"].text);
    }
  }
  // The loop above can judge only the checks that are in the document. This list notices one that
  // was never reported, for instance because the run ended early.
  for (const auto* name :
       {L"the service starts and reports RUNNING",
        L"the program runs with its working folder, environment and arguments",
        L"show's dry run agrees with what the program received",
        L"the program runs at the configured priority and processors",
        L"the program's output reaches the output file, and rotation loses no line",
        L"a window program closes on the default stop", L"the stop reports its progress to the SCM",
        L"a console program stops on Ctrl+C",
        L"the program's own child goes with it when the process tree is stopped",
        L"a program that ends by itself ends the host with its exit code",
        L"a program that ends with a failure code is started again in the running service",
        L"a program that ends with a success code stops the service cleanly",
        L"a recycled program leaves a readable dump",
        L"the post-start command runs once the service runs",
        L"the program's own stop command ends it, before any other step of the stop",
        L"the post-stop command runs once the program has ended",
        L"what install wrote reads back as written", L"remove everything the self-test created"})
    EXPECT_TRUE(names.count(name)) << testing::PrintToString(std::wstring(name)) << " did not run";
  EXPECT_EQ(document[L"failed"].Number(), 0);
  // The totals must agree with the list: with none failed, 20 passed and 3 skipped, for example,
  // need 23 entries.
  EXPECT_EQ(document[L"passed"].Number() + document[L"skipped"].Number(),
            static_cast<double>(document[L"checks"].items.size()));
  EXPECT_EQ(Leftovers(), std::vector<std::wstring>{});
}

// One case names a program that exists but is another one, the other a path with no file. Both
// must fail at the first check, so the installation is skipped and exactly one failure and one
// skip are counted. The counts also rely on nothing being left from earlier runs, since removing
// such things is reported as a check of its own.
TEST(SelftestE2E, ABrokenHostFailsWithItsCauseNamedAndLeavesNothing) {
  const struct {
    std::wstring host, cause;
  } cases[] = {
      {testing_support::TestChildPath(), L"is not the vexKeplow service host"},
      {testing_support::ExeDirectory() + L"\\no-such-host.exe", L"no host at"},
  };
  for (const auto& c : cases) {
    const SelftestRun run = Selftest({L"selftest", L"--host", c.host});
    EXPECT_EQ(run.code, 1u) << testing::PrintToString(run.out_text + run.err);
    EXPECT_TRUE(Has(run.out_text, L"FAIL  the host is the vexKeplow service host")) << testing::PrintToString(run.out_text);
    EXPECT_TRUE(Has(run.out_text, c.cause)) << testing::PrintToString(run.out_text);
    EXPECT_TRUE(Has(run.out_text, L"SKIP  install a service")) << testing::PrintToString(run.out_text);
    EXPECT_TRUE(Has(run.out_text, L"0 passed, 1 failed, 1 skipped.")) << testing::PrintToString(run.out_text);
    EXPECT_EQ(Leftovers(), std::vector<std::wstring>{});
  }
}

TEST(SelftestE2E, KeepLeavesItAllForInspectionAndSaysWhat) {
  const SelftestRun run = Selftest({L"selftest", L"--keep"});
  EXPECT_EQ(run.code, 0u) << testing::PrintToString(run.out_text + run.err);
  EXPECT_TRUE(Has(run.out_text, L"PASS  the service starts and reports RUNNING"));
  // With --keep the removal must not appear at all, neither as passed nor as skipped.
  EXPECT_FALSE(Has(run.out_text, L"remove everything"));
  const auto left = Leftovers();
  EXPECT_EQ(left.size(), 3u) << "the service, its event source and its folder";
  for (const auto& thing : left) {
    // Cuts off the registry root or the ProgramData path. What remains is the bare service name,
    // the same for all three entries, and the form that the remove command takes.
    const std::wstring name = thing.substr(thing.find(kPrefix));
    EXPECT_TRUE(Has(run.out_text, L"Kept: ")) << testing::PrintToString(run.out_text);
    EXPECT_TRUE(Has(run.out_text, name)) << testing::PrintToString(name);
  }
  // Cleaned up as the administrator would: remove, then the folder by hand.
  for (const auto& thing : left) {
    const std::wstring name = thing.substr(thing.find(kPrefix));
    // The event source matches neither branch, as its entry starts with "SYSTEM\" but is no
    // service. It has to go with the service's removal, which the last check confirms.
    if (thing.find(L"Services\\vexKeplow") != std::wstring::npos) {
      EXPECT_EQ(RunAndWait(L"\"" + CtlPath() + L"\" remove " + name), 0u);
    } else if (thing.find(L"SYSTEM\\") != 0) {
      EXPECT_EQ(RunAndWait(L"cmd.exe /c rmdir /s /q \"" + thing + L"\""), 0u);
    }
  }
  EXPECT_EQ(Leftovers(), std::vector<std::wstring>{});
}

// What an earlier self-test leaves when its console is closed mid-test (a service, its event
// source and its folder), beside things of the same name that are not its own.
struct Planted {
  std::wstring name;
  std::wstring description;  // empty: no service, a folder alone
  std::wstring folder_sddl;  // empty: no folder
};

std::wstring ProgramData() {
  wchar_t data[MAX_PATH];
  ExpandEnvironmentStringsW(L"%ProgramData%", data, MAX_PATH);
  return data;
}

// Returns void because the ASSERT macros leave the function with a plain return. A failed one ends
// only this planting; the calling test goes on.
void Plant(const Planted& planted) {
  if (!planted.description.empty()) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    const std::wstring binary = L"\"" + testing_support::ExeDirectory() + L"\\vexKeplow.exe\"";
    // The service is registered but not started here. Its account is the virtual one named after
    // the service, which takes no password, hence the null at the end.
    SC_HANDLE service = CreateServiceW(
        manager, planted.name.c_str(), planted.name.c_str(), SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, binary.c_str(),
        nullptr, nullptr, nullptr, (L"NT SERVICE\\" + planted.name).c_str(), nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    // The structure wants a pointer to non-const text, although the call only reads it.
    SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(planted.description.c_str())};
    EXPECT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    HKEY key = nullptr;
    const std::wstring source =
        L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + planted.name;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, source.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring file = testing_support::ExeDirectory() + L"\\vexKeplow.exe";
    // The size is in bytes and includes the terminator: a path of 10 characters is stored as 22
    // bytes.
    RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                   reinterpret_cast<const BYTE*>(file.c_str()),
                   static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  if (!planted.folder_sddl.empty()) {
    // The conversion allocates the descriptor, and CreateDirectoryW still reads it through the
    // attributes, so LocalFree comes only after that call.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        planted.folder_sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const std::wstring folder = ProgramData() + L"\\" + planted.name;
    EXPECT_TRUE(CreateDirectoryW(folder.c_str(), &attributes)) << GetLastError();
    LocalFree(descriptor);
    // A file inside makes the removal do more than delete an empty folder. It is closed at once,
    // because a handle that shares nothing would keep the file from being deleted.
    const HANDLE file = CreateFileW((folder + L"\\selftest.log").c_str(), GENERIC_WRITE, 0,
                                    nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(file);
  }
}

// Entries carry their root in front, so the name is compared with their end. One remaining entry
// is enough for true: a thing counts as removed only when its service, event source and folder are
// all gone.
bool Exists(const std::wstring& name) {
  for (const auto& thing : Leftovers())
    if (thing.size() >= name.size() && thing.compare(thing.size() - name.size(), name.size(), name) == 0)
      return true;
  return false;
}

// The results are ignored on purpose, since for a name the self-test has already removed both
// commands find nothing to do.
void RemovePlanted(const std::wstring& name) {
  RunAndWait(L"\"" + CtlPath() + L"\" remove " + name);
  RunAndWait(L"cmd.exe /c rmdir /s /q \"" + ProgramData() + L"\\" + name + L"\"");
}

TEST(SelftestE2E, WhatAnEarlierRunLeftIsRemovedAndNothingElse) {
  // A process id that has ended: an earlier self-test's.
  testing_support::Child ended = testing_support::StartTestChild(L"--exit-after 0 --exit-code 0");
  // The child object keeps its process handle until the test ends, and Windows gives an id to no
  // new process while such a handle is open. The id therefore stays that of an ended process
  // during the run.
  WaitForSingleObject(ended.process.Get(), 30000);
  const std::wstring dead = kPrefix + std::to_wstring(ended.id) + L"-";
  const std::wstring live = kPrefix + std::to_wstring(GetCurrentProcessId()) + L"-";
  const std::wstring own = L"Temporary service of vexKeplowctl selftest; removed when it ends.";
  // Owned by the administrators, with inheritance from ProgramData cut off and full access for
  // SYSTEM and the administrators alone.
  const std::wstring private_folder = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  // Each case that must stay differs from the first in one point: the description, a process id
  // that is still alive, or no process id in the name. A failure thus shows which condition was
  // not honoured.
  const struct {
    Planted planted;
    bool removed;
  } cases[] = {
      {{dead + L"0000beef", own, private_folder}, true},
      {{dead + L"0000cafe", L"Someone else's service", private_folder}, false},
      {{live + L"0000f00d", own, private_folder}, false},  // that self-test may still run
      {{L"vexKeplow-selftest-x-0000babe", own, private_folder}, false},
      // A folder without its service is known by its security descriptor, which Wine does not
      // keep for folders (it makes one from the Unix owner): shown through the double.
  };
  for (const auto& c : cases) Plant(c.planted);
  // The missing host ends the run with code 1 before it installs anything, so it stays short. It
  // also shows that the earlier leftovers are removed even when the host check fails.
  const SelftestRun run =
      Selftest({L"selftest", L"--host", testing_support::ExeDirectory() + L"\\no-such-host.exe"});
  EXPECT_EQ(run.code, 1u) << testing::PrintToString(run.out_text + run.err);
  EXPECT_TRUE(Has(run.out_text, L"PASS  remove what earlier self-tests left")) << testing::PrintToString(run.out_text);
  for (const auto& c : cases) {
    EXPECT_EQ(Exists(c.planted.name), !c.removed)
        << testing::PrintToString(c.planted.name) << "\n" << testing::PrintToString(run.out_text);
    // The output must name exactly what was removed; a thing that was spared is not mentioned.
    EXPECT_EQ(Has(run.out_text, c.planted.name), c.removed) << testing::PrintToString(run.out_text);
  }
  for (const auto& c : cases) RemovePlanted(c.planted.name);
  EXPECT_EQ(Leftovers(), std::vector<std::wstring>{});
}

// Ctrl+C to the self-test's console, as a user presses it: the removal still runs to its end.
void PressCtrlC(const PROCESS_INFORMATION& info) {
  // The service's key appears early in the installation, so a short wait lets the interruption
  // fall further into the run.
  Sleep(500);
  // A process can be attached to one console at most, so the test gives up its own before it joins
  // the child's.
  FreeConsole();
  ASSERT_TRUE(AttachConsole(info.dwProcessId)) << GetLastError();
  // Group 0 sends the event to every process on the console, which now includes this one. Ignoring
  // it keeps the test alive.
  SetConsoleCtrlHandler(nullptr, TRUE);  // not this test
  EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  // The event is delivered asynchronously. Taking the handler back or leaving the console too soon
  // could let it end the test.
  Sleep(200);
  FreeConsole();
  // Ignoring Ctrl+C is inherited by new processes, so without this line programs started later
  // would not react to it either.
  SetConsoleCtrlHandler(nullptr, FALSE);
}

// The exit code must say that the run was cancelled, although the removal itself passed: an
// interrupted run is not reported as a success.
TEST(SelftestE2E, CtrlCEndsTheRunAfterEverythingIsRemoved) {
  const SelftestRun run = Selftest({L"selftest"}, PressCtrlC);
  EXPECT_EQ(run.code, static_cast<DWORD>(ERROR_CANCELLED)) << testing::PrintToString(run.out_text + run.err);
  EXPECT_TRUE(Has(run.out_text, L"interrupted")) << testing::PrintToString(run.out_text);
  EXPECT_TRUE(Has(run.out_text, L"PASS  remove everything the self-test created"))
      << testing::PrintToString(run.out_text);
  EXPECT_EQ(Leftovers(), std::vector<std::wstring>{});
}

}  // namespace
