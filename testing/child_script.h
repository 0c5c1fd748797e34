// Helpers for tests that start the scriptable test child (testchild.exe) or the host itself.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/unique_handle.h"

namespace testing_support {

std::wstring ExeDirectory();      // folder of the running test executable, without a slash
std::wstring TestChildPath();     // testchild.exe beside it
std::wstring HostPath();          // vexKeplow.exe beside it

// A file name in the temporary folder that no other test uses; the file does not exist yet.
std::wstring UniqueTempPath(const std::wstring& stem);
// A name for a kernel object that no other test uses.
std::wstring UniqueName(const std::wstring& stem);

// The whole file as it stands, read with every sharing mode as another process reads a file
// that a host may still write, rename or delete; nullopt when it cannot be opened.
std::optional<std::string> ReadFileBytes(const std::wstring& path);

// The names of the files (not folders) in the folder, in name order; none when it cannot be
// listed.
std::vector<std::wstring> FilesIn(const std::wstring& folder);

// The lines of a UTF-8 text file; none when it does not exist.
std::vector<std::wstring> ReadLines(const std::wstring& path);

struct Child {
  platform::UniqueKernelHandle process;
  DWORD id = 0;
};

// Starts testchild.exe with these arguments (again on Wine's rare start fault); fails the test
// when it cannot.
Child StartTestChild(const std::wstring& arguments);

// A test child known from the report (--report) that it writes when it starts.
struct ReportedChild {
  DWORD id = 0;
  std::wstring command_line;
  platform::UniqueKernelHandle process;  // opened by id; empty if it had already ended
  DWORD grandchild = 0;                  // the child that it started with --spawn, 0 for none
};

// Reads the child's report (written before it sets its ready event) and opens the child.
ReportedChild ReadChildReport(const std::wstring& report_path);

// Waits for the named event that a child sets as its sign of life.
bool WaitForNamedEvent(const std::wstring& name, DWORD milliseconds);

// The exit code of the process: STILL_ACTIVE while it runs, 0xFFFFFFFF when it cannot be read.
DWORD ExitCodeOf(HANDLE process);

// Wine's CreateProcessW fails now and then (about once in 1,800 starts) with this code; a host
// that meets it ends with it before running, as it must. A test whose subject is not the start
// itself may start again when a start's error text ends with this code.
inline constexpr DWORD kWineRareStartFailure = ERROR_INTERNAL_ERROR;
inline constexpr int kStartsAgainstWinesRareFault = 3;
inline bool EndsWithWinesRareStartFailure(const std::wstring& error_text) {
  return error_text.find(L"(1359)") != std::wstring::npos;
}

}  // namespace testing_support
