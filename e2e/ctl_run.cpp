/*
 * Starts a console program with its output streams sent to two temporary files and hands back its
 * exit code and text for tests to compare. Ctl does one run: it makes the files, starts the
 * process, waits, closes its own handles, then reads and deletes the files. CtlStart builds a
 * start command on top of it and repeats the run for one known kind of failure.
 */
#include "e2e/ctl_run.h"

#include "launch/argument_quoting.h"
#include "testing/child_script.h"

#include <gtest/gtest.h>

namespace e2e {

namespace {

std::wstring CtlPath() { return testing_support::ExeDirectory() + L"\\vexKeplowctl.exe"; }

std::wstring Joined(const std::vector<std::wstring>& lines) {
  std::wstring text;
  for (auto line : lines) {
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    text += line + L"\n";
  }
  return text;
}

HANDLE InheritableFile(const std::wstring& path) {
  // The handle has to be inheritable, or the child could not use it as a standard stream even with
  // inheritance turned on in CreateProcessW.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0,
                     nullptr);
}

}  // namespace

CtlRun Ctl(const std::vector<std::wstring>& arguments) {
  const std::wstring out_path = testing_support::UniqueTempPath(L"ctl-out");
  const std::wstring err_path = testing_support::UniqueTempPath(L"ctl-err");
  std::wstring command_line = L"\"" + CtlPath() + L"\"" + launch::JoinArguments(arguments);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = InheritableFile(out_path);
  startup.hStdError = InheritableFile(err_path);
  PROCESS_INFORMATION info = {};
  CtlRun run;
  if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                     nullptr, nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, 60000);
    run.code = testing_support::ExitCodeOf(info.hProcess);
    CloseHandle(info.hProcess);
  } else {
    ADD_FAILURE() << "vexKeplowctl.exe did not start: " << GetLastError();
  }
  // The files were opened without delete sharing, so DeleteFileW below would fail while these
  // handles stayed open.
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  run.out = Joined(testing_support::ReadLines(out_path));
  run.err = Joined(testing_support::ReadLines(err_path));
  DeleteFileW(out_path.c_str());
  DeleteFileW(err_path.c_str());
  return run;
}


CtlRun CtlStart(const std::wstring& name, const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring> start = {L"start", name};
  start.insert(start.end(), arguments.begin(), arguments.end());
  CtlRun run;
  for (int attempt = 0; attempt < testing_support::kStartsAgainstWinesRareFault; ++attempt) {
    run = Ctl(start);
    // A success or a different failure is returned at once; if every attempt meets the fault, the
    // last attempt's result is returned.
    if (run.code == 0 || !testing_support::EndsWithWinesRareStartFailure(run.err)) break;
  }
  return run;
}

}  // namespace e2e
