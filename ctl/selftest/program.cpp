/*
 * The test program that the self-test has run, and the means to command it and read its answer.
 * ProgramArguments turns a ProgramMode into a command line and RunProgram reads it back in the new
 * process, writes the numbered lines, then a report of what it sees of itself, and ends in the way
 * the mode asks. Folder and tag name the files both sides share: the report, the events noted
 * while stopping, and the signal file. FormatReport and ParseReport are the two ends of the
 * report's format.
 */
#include "ctl/selftest/program.h"

#include <cwchar>

#include "ctl/cli/command.h"
#include "ctl/cli/output.h"
#include "ctl/cli/text_format.h"
#include "ctl/selftest/output_lines.h"
#include "launch/argument_quoting.h"
#include "platform/admin_api.h"
#include "platform/number_text.h"
#include "platform/unique_handle.h"
#include "platform/win_api.h"

namespace ctl::selftest {

namespace {

// ParseReport compares with its own wide copy of this word, so the two change together.
constexpr char kEnd[] = "end";  // the report's last line: the report is whole

// The mode's switches and their words on the command line, in the order they are written.
const struct {
  // ProgramArguments writes from this table and RunProgram reads by it, so a new switch needs just
  // its row here and its member in ProgramMode.
  const wchar_t* word;
  bool ProgramMode::*on;
} kSwitches[] = {{L"window", &ProgramMode::window},
                 {L"ctrl-c", &ProgramMode::ctrl_c},
                 {L"child", &ProgramMode::child},
                 {L"stay", &ProgramMode::stay},
                 {L"until-signal", &ProgramMode::until_signal},
                 {L"signal", &ProgramMode::signal}};

// Adds one line to an events file, made on first use. Append access puts the bytes at the file's
// end without a seek, and the share flags let a reader have the file open meanwhile. If it cannot
// be opened the note is lost and the program goes on.
void AppendLine(const std::wstring& path, const std::wstring& line) {
  platform::UniqueFileHandle file(platform::Os().CreateFileW(
      path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  const std::string bytes = ToUtf8(Text("%1\n", line));
  DWORD written = 0;
  platform::Os().WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                           nullptr);
}

// Written whole under another name, then renamed: a reader never sees half a report.
void WriteReport(const std::wstring& path, const ProgramReport& report) {
  const std::wstring partial = Text("%1.partial", path);
  {
    platform::UniqueFileHandle file(platform::Os().CreateFileW(
        partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
        nullptr));
    if (!file) return;
    const std::string bytes = FormatReport(report);
    DWORD written = 0;
    platform::Os().WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                             nullptr);
  }
  // The block above has closed the file by now; it was opened without sharing, so renaming it
  // while open would fail. Replacing lets a program started again under the same tag put its new
  // report over the old one.
  platform::Os().MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::wstring CurrentFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = platform::Admin().GetFullPathNameW(L".", MAX_PATH + 1, buffer);
  // On success the length leaves out the NUL, so up to MAX_PATH fits; a longer path returns the
  // size it needs instead, and gives an empty text here, as a failure (0) does.
  return length <= MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

std::wstring UnknownAccount() {
  // Reads the thread's last error, so it has to follow the failed call directly; a denied access
  // gives "(unknown: 5)".
  return Text("(unknown: %1)", platform::DecimalText(platform::Os().GetLastError()));
}

// DOMAIN\name of the account the process runs as.
std::wstring OwnAccount() {
  auto& admin = platform::Admin();
  platform::UniqueKernelHandle token;
  if (!admin.OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Receive())) {
    token.Release();
    return UnknownAccount();
  }
  // Receives the TOKEN_USER and, behind it, the SID it points to. The buffer therefore has to live
  // until the account lookup is done, and needs the structure's alignment.
  alignas(TOKEN_USER) BYTE buffer[256] = {};
  DWORD needed = 0;
  if (!admin.GetTokenInformation(token.Get(), TokenUser, buffer, sizeof buffer, &needed))
    return UnknownAccount();
  wchar_t name[256] = {}, domain[256] = {};
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use{};
  if (!admin.LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, name,
                               &name_size, domain, &domain_size, &use))
    return UnknownAccount();
  // An account without a domain is given by its bare name, with no leading backslash.
  return domain[0] ? Text("%1\\%2", domain, name) : std::wstring(name);
}

std::vector<std::pair<std::wstring, std::wstring>> OwnTestEnvironment() {
  std::vector<std::pair<std::wstring, std::wstring>> found;
  wchar_t* block = platform::Os().GetEnvironmentStringsW();
  if (block == nullptr) return found;
  const size_t prefix = std::wcslen(kEnvironmentPrefix);
  // The block is a run of NUL-ended "name=value" texts closed by an empty one, so each step goes
  // past the text and its NUL.
  for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
    const std::wstring text(entry);
    // Starts at 1 because Windows keeps entries whose names begin with "=", such as "=C:".
    const size_t equals = text.find(L'=', 1);
    if (equals == std::wstring::npos || _wcsnicmp(entry, kEnvironmentPrefix, prefix) != 0)
      continue;
    // These are copies, so they outlast the block freed below.
    found.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  platform::Os().FreeEnvironmentStringsW(block);
  return found;
}

void WriteLines(DWORD count) {
  const HANDLE out = platform::Admin().GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = platform::Admin().GetStdHandle(STD_ERROR_HANDLE);
  for (DWORD i = 0; i < count; ++i) {
    const bool to_error = i % 4 == 3;
    const std::string line = NumberedLine(to_error, i);
    DWORD written = 0;
    platform::Os().WriteFile(to_error ? err : out, line.data(), static_cast<DWORD>(line.size()),
                             &written, nullptr);
  }
}

// Starts this same image again under the tag "<tag>-child", so that its report does not replace
// the parent's. Only stay is set: the child starts no child of its own and sleeps until it is
// ended. Returns its process id, or 0 when it could not be started, which FormatReport leaves out.
DWORD StartChild(const std::wstring& folder, const std::wstring& tag) {
  ProgramMode child;
  child.stay = true;
  std::wstring command_line =
      launch::QuoteArgument(OwnImage()) +
      launch::JoinArguments(ProgramArguments(folder, Text("%1-child", tag), child, {}));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write into the command line, hence the writable data(). Without an
  // application name, the image is taken from the quoted first argument.
  if (!platform::Os().CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0,
                                     nullptr, nullptr, &startup, &info))
    return 0;
  // Closing the handles does not end the child; its id is what the report needs.
  platform::Os().CloseHandle(info.hThread);
  platform::Os().CloseHandle(info.hProcess);
  return info.dwProcessId;
}

// The window's state: the program has one window and one thread.
struct WindowState {
  std::wstring events;
  bool closed = false;
} window_state;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    // Noted before the pause, so the request is on record even if the process is ended during it.
    AppendLine(window_state.events, L"close");
    // A moment's work before closing, as a real program saves its state: long enough for the
    // stop's progress to be seen.
    platform::Admin().Sleep(800);
    platform::Admin().DestroyWindow(window);
    // Ends the loop in RunWindow; no WM_QUIT is posted.
    window_state.closed = true;
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

int RunWindow(const std::wstring& events) {
  // Set before the window exists, since WindowProcedure takes the path from here.
  window_state.events = events;
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = platform::Os().GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"vexKeplowSelftestProgram";
  if (!platform::Admin().RegisterClassExW(&window_class)) return static_cast<int>(platform::Os().GetLastError());
  if (!platform::Admin().CreateWindowExW(0, window_class.lpszClassName, L"vexKeplow selftest",
                                         WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 200,
                                         100, nullptr, nullptr, window_class.hInstance, nullptr))
    return static_cast<int>(platform::Os().GetLastError());
  MSG message = {};
  // GetMessageW gives 0 for WM_QUIT and -1 for an error; the comparison ends the loop on both.
  while (!window_state.closed && platform::Os().GetMessageW(&message, nullptr, 0, 0) > 0)
    platform::Os().DispatchMessageW(&message);
  return 0;
}

std::wstring ctrl_c_events;  // where the handler notes the Ctrl+C

// Runs on a thread that the system makes for the event, while the main thread may be asleep for
// good; ExitProcess is what ends both. Other events return FALSE and go on to the next handler.
BOOL WINAPI OnCtrlC(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  AppendLine(ctrl_c_events, L"ctrl-c");
  platform::Os().ExitProcess(0);
  return TRUE;
}

}  // namespace

std::wstring OwnImage() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = platform::Admin().GetModuleFileNameW(nullptr, path.data(),
                                                              static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A truncated path returns the full buffer size, so only a smaller length is a whole path. The
    // buffer goes from 260 to 520 and on until it fits.
    if (length < path.size()) return path.substr(0, length);
    path.resize(path.size() * 2);  // truncated: again with room for a long path
  }
}

// With the folder D:\work and the tag run this gives D:\work\run.report, and
// D:\work\run-child.report for its child. Both sides build the names here, so they agree on them.
std::wstring ReportPath(const std::wstring& folder, const std::wstring& tag) {
  return Text("%1\\%2.report", folder, tag);
}
std::wstring EventsPath(const std::wstring& folder, const std::wstring& tag) {
  return Text("%1\\%2.events", folder, tag);
}

std::wstring SignalPath(const std::wstring& folder, const std::wstring& tag) {
  return Text("%1\\%2.signal", folder, tag);
}

// The counterpart of the parsing in RunProgram. A mode with 8 lines and stay gives the verb,
// folder, tag, "lines=8", "stay" and "--", then the extra arguments. The "--" is written even when
// nothing follows it, and keeps an extra argument such as "stay" from being read as a switch.
std::vector<std::wstring> ProgramArguments(const std::wstring& folder, const std::wstring& tag,
                                           const ProgramMode& mode,
                                           const std::vector<std::wstring>& extra) {
  std::vector<std::wstring> arguments{kProgramVerb, folder, tag};
  if (mode.lines) arguments.push_back(Text("lines=%1", platform::DecimalText(mode.lines)));
  for (const auto& each : kSwitches)
    if (mode.*each.on) arguments.push_back(each.word);
  // Tests that a code is set, not its value, so exit code 0 is passed on too. The delay has a
  // meaning only together with it.
  if (mode.exit_code) {
    arguments.push_back(Text("exit=%1", platform::DecimalText(*mode.exit_code)));
    arguments.push_back(Text("after=%1", platform::DecimalText(mode.after_ms)));
  }
  arguments.push_back(L"--");
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

int RunProgram(const std::vector<std::wstring>& arguments) {
  if (arguments.size() < 3) return ERROR_INVALID_PARAMETER;
  const std::wstring& folder = arguments[1];
  const std::wstring& tag = arguments[2];
  ProgramMode mode;
  ProgramReport report;
  size_t at = 3;
  // Stops at the first "--"; a later one is an extra argument like the others.
  for (; at < arguments.size() && arguments[at] != L"--"; ++at) {
    const std::wstring& option = arguments[at];
    // Skips the option's prefix, 6 characters for "lines=". Text that is no number counts as 0, so
    // "exit=x" still sets an exit code.
    const auto number = [&](size_t skip) { return ParseNumber(option.substr(skip)).value_or(0); };
    if (option.rfind(L"lines=", 0) == 0) mode.lines = number(6);
    if (option.rfind(L"exit=", 0) == 0) mode.exit_code = number(5);
    if (option.rfind(L"after=", 0) == 0) mode.after_ms = number(6);
    for (const auto& each : kSwitches)
      if (option == each.word) mode.*each.on = true;
  }
  if (mode.signal) {
    // The signalling run only makes the file and returns before any report is written: it has the
    // tag of the program that waits, whose report it would replace. A file already there is opened
    // and counts as success.
    const platform::UniqueFileHandle file(platform::Os().CreateFileW(
        SignalPath(folder, tag).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr));
    return file ? 0 : static_cast<int>(platform::Os().GetLastError());
  }
  // Without a "--", at stands at the end and there is nothing to copy.
  if (at < arguments.size()) report.extra.assign(arguments.begin() + at + 1, arguments.end());
  // The child is ended with its tree, not by the Ctrl+C its console passes on.
  if (mode.stay || mode.until_signal) platform::Os().SetConsoleCtrlHandler(nullptr, TRUE);
  if (mode.ctrl_c) {
    // Set before the handler is installed, because a Ctrl+C may call it on another thread at once.
    ctrl_c_events = EventsPath(folder, tag);
    platform::Os().SetConsoleCtrlHandler(OnCtrlC, TRUE);
  }
  // The lines, the handlers and the child all come before the report, so whoever can read the
  // report knows that they are done.
  WriteLines(mode.lines);
  report.process_id = platform::Os().GetCurrentProcessId();
  report.image = OwnImage();
  report.folder = CurrentFolder();
  report.account = OwnAccount();
  report.arguments = arguments;
  report.environment = OwnTestEnvironment();
  if (mode.child) report.child = StartChild(folder, tag);
  WriteReport(ReportPath(folder, tag), report);

  // When several endings are set the first here wins: exit code, then window, then signal. A mode
  // with none of them, such as stay or ctrl-c alone, reaches the endless sleep.
  if (mode.exit_code) {
    platform::Admin().Sleep(mode.after_ms);
    return static_cast<int>(*mode.exit_code);
  }
  if (mode.window) return RunWindow(EventsPath(folder, tag));
  if (mode.until_signal) {
    const std::wstring signal = SignalPath(folder, tag);
    // The file's existence is the signal, whatever it holds; it is looked for every 50 ms.
    while (platform::Os().GetFileAttributesW(signal.c_str()) == INVALID_FILE_ATTRIBUTES)
      platform::Admin().Sleep(50);
    return static_cast<int>(kSignalledExitCode);
  }
  for (;;) platform::Admin().Sleep(INFINITE);  // until Ctrl+C, or the stop ends it
}

// Writes one "key=value" line per fact, repeating the key for lists, with "end" last. The extra
// arguments appear twice: among all arguments as "arg=" and alone as "extra=".
std::string FormatReport(const ProgramReport& report) {
  std::wstring text =
      Text("pid=%1\nimage=%2\nfolder=%3\naccount=%4\n", platform::DecimalText(report.process_id),
           report.image, report.folder, report.account);
  for (const auto& argument : report.arguments) text += Text("arg=%1\n", argument);
  for (const auto& argument : report.extra) text += Text("extra=%1\n", argument);
  for (const auto& [name, value] : report.environment) text += Text("env=%1=%2\n", name, value);
  if (report.child) text += Text("child=%1\n", platform::DecimalText(report.child));
  return ToUtf8(text) + kEnd + "\n";
}

// Gives a report only when its "end" line was found and each line before it has a "=". Keys it
// does not know are passed over, and what follows "end" is not read.
std::optional<ProgramReport> ParseReport(const std::string& bytes) {
  const std::wstring text = FromUtf8(bytes);
  ProgramReport report;
  bool whole = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) break;  // a line not yet closed
    const std::wstring line = text.substr(start, end - start);
    start = end + 1;
    if (line == L"end") {
      whole = true;
      break;
    }
    // Splits at the first "=", so a value may hold more: "arg=lines=8" is the key arg with the
    // value "lines=8".
    const size_t equals = line.find(L'=');
    if (equals == std::wstring::npos) return std::nullopt;
    const std::wstring key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == L"pid") report.process_id = ParseNumber(value).value_or(0);
    if (key == L"image") report.image = value;
    if (key == L"folder") report.folder = value;
    if (key == L"account") report.account = value;
    if (key == L"arg") report.arguments.push_back(value);
    if (key == L"extra") report.extra.push_back(value);
    if (key == L"child") report.child = ParseNumber(value).value_or(0);
    if (key == L"env") {
      // The value is itself "name=value", split by the same rule as in OwnTestEnvironment: "A=b=c"
      // gives the name A and the value "b=c".
      const size_t inner = value.find(L'=', 1);
      if (inner == std::wstring::npos) return std::nullopt;
      report.environment.emplace_back(value.substr(0, inner), value.substr(inner + 1));
    }
  }
  if (!whole) return std::nullopt;
  return report;
}

std::optional<std::string> ReadWholeFile(const std::wstring& path) {
  // Sharing everything lets it read a file that its writer still holds open, as long as the writer
  // shares reading. An empty file gives an empty text; nullopt means it could not be opened.
  platform::UniqueFileHandle file(platform::Os().CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[16384];
  DWORD read = 0;
  while (platform::Os().ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
    bytes.append(buffer, read);
  return bytes;
}

std::wstring FromUtf8(const std::string& bytes) {
  // MultiByteToWideChar refuses a length of 0, so the empty text is answered here.
  if (bytes.empty()) return {};
  // This first call only measures; the second fills the text. With the length given, no NUL is
  // counted, and malformed bytes become replacement characters instead of failing.
  const int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                       nullptr, 0);
  std::wstring text(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
  return text;
}

}  // namespace ctl::selftest
