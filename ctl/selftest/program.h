// The self-test's program: vexKeplowctl itself in a hidden mode, run by the temporary service's
// host. It tells the self-test what it received (its working folder, environment, arguments and
// account) through a report file in the self-test's folder, and behaves as the check under way
// needs: writes numbered lines, keeps a window that closes on WM_CLOSE, ends on Ctrl+C, starts a
// child of itself, or ends by itself with a given exit code.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ctl::selftest {

// The hidden verb; never in the help, since it exists for the self-test alone.
inline constexpr wchar_t kProgramVerb[] = L"__selftest-program";
// The environment entries the self-test gives the program start with this (any case).
inline constexpr wchar_t kEnvironmentPrefix[] = L"VEXKEPLOW_SELFTEST_";

// What the program does besides reporting.
struct ProgramMode {
  DWORD lines = 0;          // numbered lines written first, every fourth to standard error
  bool window = false;      // a window that closes (a moment after) WM_CLOSE
  bool ctrl_c = false;      // ends on Ctrl+C
  bool child = false;       // starts a child of itself that ignores Ctrl+C and never ends
  std::optional<DWORD> exit_code;  // ends by itself with this code after after_ms
  DWORD after_ms = 0;
  bool stay = false;        // the child: waits until it is ended
  // Ignores Ctrl+C, has no window, and ends with kSignalledExitCode only once its signal file
  // (SignalPath) exists: a program that only its own stop command can end.
  bool until_signal = false;
  bool signal = false;      // the stop command: creates the signal file, ends with 0, no report
};

// The exit code of a program that ended on its stop command's signal (a forced end is 0).
inline constexpr DWORD kSignalledExitCode = 11;

// The arguments after the tool's path that run the program: the hidden verb, the folder, the
// report's tag, the mode, then "--" and the arguments under test.
std::vector<std::wstring> ProgramArguments(const std::wstring& folder, const std::wstring& tag,
                                           const ProgramMode& mode,
                                           const std::vector<std::wstring>& extra);

// The program itself; arguments as the tool received them, the hidden verb first.
int RunProgram(const std::vector<std::wstring>& arguments);

// What the program reported.
struct ProgramReport {
  DWORD process_id = 0;
  std::wstring image, folder, account;
  std::vector<std::wstring> arguments;  // all of them, as the program received them
  std::vector<std::wstring> extra;      // those after "--"
  std::vector<std::pair<std::wstring, std::wstring>> environment;  // the prefix's variables
  DWORD child = 0;                      // the child's process id, when it started one
};
std::wstring ReportPath(const std::wstring& folder, const std::wstring& tag);
// What the program noted as it happened ("close", "ctrl-c"), one per line.
std::wstring EventsPath(const std::wstring& folder, const std::wstring& tag);
// The file a stop command creates to end the program of the same tag.
std::wstring SignalPath(const std::wstring& folder, const std::wstring& tag);

// The report's text, and the report read back from it; nullopt when it is incomplete.
std::string FormatReport(const ProgramReport& report);
std::optional<ProgramReport> ParseReport(const std::string& text);

// The full path of this executable.
std::wstring OwnImage();

// A file's bytes; nullopt when it cannot be opened (yet).
std::optional<std::string> ReadWholeFile(const std::wstring& path);
std::wstring FromUtf8(const std::string& bytes);

}  // namespace ctl::selftest
